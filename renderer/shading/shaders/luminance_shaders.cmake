# Luminance histogram, exposure, filters, composition, post process and debug visualisation.
# Each NAME serves the shader library record after the arrow:
#   BicubicCS → bicubic, TextureFilterCS → textureFilter, ComposePS → compose,
#   PostProcessPS → postProcess, DebugVisualizationPS → debugVisualization,
#   LuminanceHistogramCS → luminanceHistogram, HistogramAverageCS → histogramAverage,
#   HistogramClearCS → histogramClear, HistogramSetCS → histogramSet.
vaelo_add_shader(vaelo_shading shaders/bicubic.hlsl STAGE comp ENTRY CSMain NAME BicubicCS)
vaelo_add_shader(vaelo_shading shaders/texture_filter.hlsl STAGE comp ENTRY CSMain NAME TextureFilterCS)
vaelo_add_shader(vaelo_shading shaders/compose.hlsl STAGE frag ENTRY PSMain NAME ComposePS)
vaelo_add_shader(vaelo_shading shaders/post_process.hlsl STAGE frag ENTRY PSMain NAME PostProcessPS)
vaelo_add_shader(vaelo_shading shaders/luminance_histogram.hlsl STAGE comp ENTRY CSMain NAME LuminanceHistogramCS)
vaelo_add_shader(vaelo_shading shaders/histogram_average.hlsl STAGE comp ENTRY CSMain NAME HistogramAverageCS)
vaelo_add_shader(vaelo_shading shaders/histogram_clear.hlsl STAGE comp ENTRY CSMain NAME HistogramClearCS)
vaelo_add_shader(vaelo_shading shaders/histogram_set.hlsl STAGE comp ENTRY CSMain NAME HistogramSetCS)
vaelo_add_shader(vaelo_shading shaders/debug_visualization.hlsl STAGE frag ENTRY PSMain NAME DebugVisualizationPS)

# The player chose D3D12, which this machine does not have.
printf '{"api_option": "D3D12"}' >"$DATA/graphics.json"

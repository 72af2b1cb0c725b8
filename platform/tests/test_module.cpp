// A tiny shared library that the dynamic-library tests load by absolute path.
extern "C" __attribute__((visibility("default"))) int platform_test_answer() {
    return 42;
}

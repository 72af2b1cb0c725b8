// A tiny shared library that the dynamic-library tests load by absolute path.
#ifdef _WIN32
#define PLATFORM_TEST_EXPORT __declspec(dllexport)
#else
#define PLATFORM_TEST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" PLATFORM_TEST_EXPORT int platform_test_answer() {
    return 42;
}

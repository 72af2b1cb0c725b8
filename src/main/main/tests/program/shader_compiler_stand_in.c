/* A stand-in for the shader-compiler libraries that the renderer loads from the program's folder
 * at start-up and that this machine does not have. Built as dxil.dll and as dxcompiler.dll and
 * placed beside the test build of the program in the build folder only, so that the program
 * starts; it makes no compiler: every instance asked for is refused, and the renderer goes on
 * as it does wherever the compiler cannot be made. */

/* E_NOTIMPL */
#define STAND_IN_REFUSED ((long)0x80004001L)

__declspec(dllexport) long __stdcall DxcCreateInstance(const void* class_id, const void* interface_id, void** object);

long __stdcall DxcCreateInstance(const void* class_id, const void* interface_id, void** object) {
    (void)class_id;
    (void)interface_id;
    if (object != 0) {
        *object = 0;
    }
    return STAND_IN_REFUSED;
}

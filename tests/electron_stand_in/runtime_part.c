/* A runtime library of the stand-in application, built once per name
 * (ffmpeg.dll, libEGL.dll): the application imports it, so it starts only
 * where the library lies beside its exe. */
#include <windows.h>

__declspec(dllexport) const wchar_t* STAND_IN_PART_FUNCTION(void)
{
    return STAND_IN_PART_NAME;
}

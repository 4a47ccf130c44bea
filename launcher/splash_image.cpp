/*
 * Turns an image embedded in the executable into opaque pixels ready to draw. load_splash_image
 * finds the resource in the running module and passes its bytes to decode, which looks up the COM
 * and user32 functions at run time and sends the bytes through a chain of WIC objects. lay_over
 * then blends the result with the window colour. A failed step ends the attempt with false; on
 * success the caller holds a pixel buffer from the process heap.
 */
#include "launcher/splash_image.h"

#include <windows.h>
#include <initguid.h>
#include <wincodec.h>

#include "paths/system_library.h"
#include "state/window_resources.h"

namespace {

typedef HRESULT(WINAPI* CoInitializeExFunction)(void*, DWORD);
typedef HRESULT(WINAPI* CoCreateInstanceFunction)(REFCLSID, IUnknown*, DWORD, REFIID, void**);
typedef DWORD(WINAPI* GetSysColorFunction)(int);

template <typename T> void release(T*& object)
{
    if (object != nullptr)
        object->Release();
    object = nullptr;
}

// The image's pixels, premultiplied, laid over colour (0x00BBGGRR).
void lay_over(unsigned char* pixels, uint64_t count, DWORD colour)
{
    // The colour has red in its low byte while a pixel starts with blue, so the order is reversed
    // here.
    const unsigned background[3] = {(colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF};
    for (uint64_t i = 0; i < count; ++i) {
        unsigned char* p = pixels + 4 * i;
        // The pixel is already multiplied by its alpha, so the background alone is scaled and the
        // sum stays within 255. With p[c] 100, alpha 128 and background 240, (240 * 127 + 127) /
        // 255 is 120 and the byte becomes 220.
        unsigned clear = 255u - p[3];
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<unsigned char>(p[c] + (background[c] * clear + 127) / 255);
        p[3] = 0;
    }
}

bool decode(const void* data, DWORD size, SplashImage& image)
{
    HMODULE ole32 = load_system_library(L"ole32.dll");
    HMODULE user32 = load_system_library(L"user32.dll");
    if (ole32 == nullptr || user32 == nullptr)
        return false;
    auto co_initialize = function_in<CoInitializeExFunction>(ole32, "CoInitializeEx");
    auto co_create = function_in<CoCreateInstanceFunction>(ole32, "CoCreateInstance");
    auto sys_color = function_in<GetSysColorFunction>(user32, "GetSysColor");
    if (co_initialize == nullptr || co_create == nullptr || sys_color == nullptr)
        return false;
    // S_FALSE, for a thread where COM is already initialised the same way, passes as success.
    if (FAILED(co_initialize(nullptr, COINIT_APARTMENTTHREADED)))
        return false;
    IWICImagingFactory* factory = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* converter = nullptr;
    bool decoded = false;
    UINT width = 0, height = 0;
    // The chain stops at the first failure and leaves the later pointers null. The size limits
    // close it, so the byte count below is computed from checked numbers.
    if (SUCCEEDED(co_create(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                            reinterpret_cast<void**>(&factory))) &&
        SUCCEEDED(factory->CreateStream(&stream)) &&
        SUCCEEDED(stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(data)), size)) &&
        SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
        SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                        WICBitmapPaletteTypeCustom)) &&
        SUCCEEDED(converter->GetSize(&width, &height)) && width >= SPLASH_MIN_SIDE && height >= SPLASH_MIN_SIDE &&
        width <= SPLASH_MAX_WIDTH && height <= SPLASH_MAX_HEIGHT) {
        UINT bytes = width * height * 4;
        image.pixels = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), 0, bytes));
        if (image.pixels != nullptr && SUCCEEDED(converter->CopyPixels(nullptr, width * 4, bytes, image.pixels))) {
            lay_over(image.pixels, uint64_t(width) * height, sys_color(COLOR_BTNFACE));
            image.width = width;
            image.height = height;
            decoded = true;
        } else if (image.pixels != nullptr) {
            HeapFree(GetProcessHeap(), 0, image.pixels);
            image.pixels = nullptr;
        }
    }
    // Released in reverse order of creation; release skips the pointers that a broken chain left
    // null.
    release(converter);
    release(frame);
    release(decoder);
    release(stream);
    release(factory);
    return decoded;
}

}  // namespace

bool load_splash_image(SplashImage& image)
{
    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(SPLASH_IMAGE_RESOURCE_ID), RT_RCDATA);
    if (found == nullptr)
        return false;
    HGLOBAL loaded = LoadResource(self, found);
    DWORD size = SizeofResource(self, found);
    // The bytes are part of the loaded module, so they outlast the decoding and need no freeing.
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    return data != nullptr && size != 0 && decode(data, size, image);
}

// png_writer_wic.cpp - PNG files written through the Windows Imaging Component's encoder (frame
// captures on Windows, where libpng is not at hand).
#include <windows.h>
// wincodec.h needs the types windows.h declares.
#include <wincodec.h>
#include <wrl/client.h>

#include <string>

#include "image_decode.h"

namespace platform::image {
namespace {

using Microsoft::WRL::ComPtr;

bool Encode(const std::wstring& path, const std::uint32_t* argb, UINT width, UINT height) {
  ComPtr<IWICImagingFactory> factory;
  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapEncoder> encoder;
  ComPtr<IWICBitmapFrameEncode> frame;
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;  // A8R8G8B8 in memory
  // WIC only reads the texels, though its interface takes them as writable.
  BYTE* texels = reinterpret_cast<BYTE*>(const_cast<std::uint32_t*>(argb));
  return SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_PPV_ARGS(&factory))) &&
         SUCCEEDED(factory->CreateStream(&stream)) &&
         SUCCEEDED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) &&
         SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
         SUCCEEDED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) &&
         SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) &&
         SUCCEEDED(frame->Initialize(nullptr)) && SUCCEEDED(frame->SetSize(width, height)) &&
         SUCCEEDED(frame->SetPixelFormat(&format)) &&
         IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA) &&
         SUCCEEDED(frame->WritePixels(height, width * 4, width * height * 4, texels)) &&
         SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
}

}  // namespace

bool WritePng(const std::string& path, const std::uint32_t* argb, UINT width, UINT height) {
  // File names are in the ANSI code page, as everywhere in the engine.
  std::wstring widePath(MAX_PATH, L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, widePath.data(), MAX_PATH) == 0)
    return false;
  // COM for the length of the call; a thread that already runs it in another model keeps it.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const bool written = Encode(widePath, argb, width, height);  // the file is closed on return
  if (SUCCEEDED(com)) CoUninitialize();
  if (!written) DeleteFileA(path.c_str());  // no half-written file left behind
  return written;
}

}  // namespace platform::image

// picture_png_win.cpp -- PNG reading and writing on Windows through the Windows Imaging Component.
#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>
#include <wincodec.h>

#include "tools/pack/titleimage.h"

// Releases a COM pointer at the end of a scope.
template <class T> struct ComRef {
    // Holds the pointer that COM create calls fill through operator&. It is released once when the
    // scope ends, so every early return below frees what was made so far.
    T *p = NULL;
    ~ComRef() { if (p) p->Release(); }
    // Returning the address of the stored pointer lets "&factory" go straight to COM calls that
    // write an interface pointer. The pointer should still be NULL at that point, because a
    // pointer already held would be overwritten without a Release.
    T **operator&() { return &p; }
    T *operator->() { return p; }
};

// COM for this thread for the length of one call; an earlier initialisation is fine.
struct ComScope {
    HRESULT hr;
    // When the thread already has an apartment-threaded COM, the call returns S_FALSE, which
    // counts as success and is balanced by the CoUninitialize below. On failure nothing is
    // uninitialised, and the work goes on in whatever apartment the thread already has.
    ComScope() : hr(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() { if (SUCCEEDED(hr)) CoUninitialize(); }
};

// Formats the HRESULT as eight hex digits, so E_OUTOFMEMORY gives "out of memory (error
// 0x8007000E)". It returns -1 so callers can return its result directly.
static int Fail(std::string *error, const char *what, HRESULT hr)
{
    char code[16];
    wsprintfA(code, "%08lX", (unsigned long)hr);
    *error = std::string(what) + " (error 0x" + code + ")";
    return -1;
}

// Sets *factory, or the error when the Windows Imaging Component is not there.
static HRESULT CreateImagingFactory(IWICImagingFactory **factory, std::string *error)
{
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, NULL, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  (void **)factory);
    if (FAILED(hr))
        Fail(error, "the Windows Imaging Component is not available", hr);
    return hr;
}

// WIC picks the decoder from the bytes held in a memory stream. Frame 0 is converted to
// premultiplied BGRA, and the alpha byte of each pixel is then dropped to fill Picture's BGR rows.
int DecodePng(const std::string &bytes, Picture *picture, std::string *error)
{
    ComScope com;
    ComRef<IWICImagingFactory> factory;
    HRESULT hr = CreateImagingFactory(&factory, error);
    if (FAILED(hr))
        return -1;
    ComRef<IStream> stream;
    stream.p = SHCreateMemStream((const BYTE *)bytes.data(), (UINT)bytes.size());
    // A NULL stream is reported as running out of memory.
    if (!stream.p)
        return Fail(error, "out of memory", E_OUTOFMEMORY);
    ComRef<IWICBitmapDecoder> decoder;
    ComRef<IWICBitmapFrameDecode> frame;
    ComRef<IWICFormatConverter> converter;
    UINT width = 0, height = 0;
    // The NULL vendor lets WIC choose any installed decoder that recognises the stream.
    hr = factory->CreateDecoderFromStream(stream.p, NULL, WICDecodeMetadataCacheOnDemand, &decoder);
    // Each step runs only if the one before succeeded, so the single check below reports the first
    // failure.
    if (SUCCEEDED(hr))
        hr = decoder->GetFrame(0, &frame);
    if (SUCCEEDED(hr))
        hr = frame->GetSize(&width, &height);
    if (FAILED(hr))
        return Fail(error, "not a readable PNG", hr);
    // This is checked before the pixel buffer is allocated, which keeps it at most 16384 x 16384 x
    // 4 bytes.
    if (width == 0 || height == 0 || width > 16384 || height > 16384) {
        *error = "the PNG is empty or larger than 16384 pixels a side";
        return -1;
    }
    // Premultiplied BGRA lays transparent pixels on black, as the Linux side does.
    hr = factory->CreateFormatConverter(&converter);
    if (SUCCEEDED(hr))
        hr = converter->Initialize(frame.p, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, NULL, 0.0,
                                   WICBitmapPaletteTypeCustom);
    // The size_t cast keeps width * height * 4 from wrapping in 32 bits. Width * 4 is the stride
    // passed to CopyPixels, so the rows arrive packed with no padding.
    std::vector<unsigned char> bgra((size_t)width * height * 4);
    if (SUCCEEDED(hr))
        hr = converter->CopyPixels(NULL, width * 4, (UINT)bgra.size(), bgra.data());
    if (FAILED(hr))
        return Fail(error, "the PNG is damaged", hr);
    picture->width = width;
    picture->height = height;
    picture->bgr.resize((size_t)width * height * 3);
    // Bytes 0 to 2 of each BGRA pixel are already blue, green and red in Picture's order. Byte 3,
    // the alpha, is dropped.
    for (size_t i = 0, n = (size_t)width * height; i < n; i++) {
        picture->bgr[i * 3] = bgra[i * 4];
        picture->bgr[i * 3 + 1] = bgra[i * 4 + 1];
        picture->bgr[i * 3 + 2] = bgra[i * 4 + 2];
    }
    return 0;
}

// A single 24-bit BGR frame is written into a growing memory stream. The frame is committed, then
// the encoder, and the stream is copied back from its start into *bytes.
int EncodePng(const Picture &picture, std::string *bytes, std::string *error)
{
    ComScope com;
    ComRef<IWICImagingFactory> factory;
    HRESULT hr = CreateImagingFactory(&factory, error);
    if (FAILED(hr))
        return -1;
    ComRef<IStream> stream;
    stream.p = SHCreateMemStream(NULL, 0);
    if (!stream.p)
        return Fail(error, "out of memory", E_OUTOFMEMORY);
    ComRef<IWICBitmapEncoder> encoder;
    ComRef<IWICBitmapFrameEncode> frame;
    // SetPixelFormat may replace this with the nearest format the encoder supports. Any format
    // other than 24bppBGR is refused below, because the rows passed in have that layout.
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    hr = factory->CreateEncoder(GUID_ContainerFormatPng, NULL, &encoder);
    if (SUCCEEDED(hr))
        hr = encoder->Initialize(stream.p, WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr))
        hr = encoder->CreateNewFrame(&frame, NULL);
    if (SUCCEEDED(hr))
        hr = frame->Initialize(NULL);
    if (SUCCEEDED(hr))
        hr = frame->SetSize(picture.width, picture.height);
    if (SUCCEEDED(hr))
        hr = frame->SetPixelFormat(&format);
    if (SUCCEEDED(hr) && !IsEqualGUID(format, GUID_WICPixelFormat24bppBGR))
        hr = E_FAIL;
    if (SUCCEEDED(hr))
        hr = frame->WritePixels(picture.height, picture.width * 3, (UINT)picture.bgr.size(),
                                const_cast<BYTE *>(picture.bgr.data()));
    // The frame is committed before the encoder. The encoder's commit finishes the PNG in the
    // stream.
    if (SUCCEEDED(hr))
        hr = frame->Commit();
    if (SUCCEEDED(hr))
        hr = encoder->Commit();
    // STATFLAG_NONAME asks for no name string, so nothing has to be freed. cbSize gives the total
    // PNG length.
    STATSTG stat;
    if (SUCCEEDED(hr))
        hr = stream->Stat(&stat, STATFLAG_NONAME);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    // Rewinding to the start lets Read copy the PNG from byte 0.
    if (SUCCEEDED(hr))
        hr = stream->Seek(zero, STREAM_SEEK_SET, NULL);
    if (FAILED(hr))
        return Fail(error, "cannot write the PNG", hr);
    bytes->assign((size_t)stat.cbSize.QuadPart, '\0');
    ULONG got = 0;
    hr = stream->Read(&(*bytes)[0], (ULONG)bytes->size(), &got);
    // A short read counts as a failure and is reported with E_FAIL.
    if (FAILED(hr) || got != bytes->size())
        return Fail(error, "cannot write the PNG", FAILED(hr) ? hr : E_FAIL);
    return 0;
}

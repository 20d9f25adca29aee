#include "formats/tiff_writer.h"

#include "formats/resolution.h"
#include "page/tiff_memory.h"

#include <tiff.h>

#include <cstdio>
#include <memory>

namespace {

struct NumaDeleter {
  void operator()(NUMA *numa) const { numaDestroy(&numa); }
};
struct SarrayDeleter {
  void operator()(SARRAY *sarray) const { sarrayDestroy(&sarray); }
};

} // namespace

bool encode_tiff(PIX *pix, int compression, const Resolution &resolution,
                 const std::string &profile, Bytes &file) {
  const std::unique_ptr<NUMA, NumaDeleter> tags(numaCreate(4)), sizes(numaCreate(1));
  const std::unique_ptr<SARRAY, SarrayDeleter> values(sarrayCreate(4)), types(sarrayCreate(4));
  if (!tags || !sizes || !values || !types)
    return false;
  // Tags of a size come first; the profile is bytes, not text.
  if (!profile.empty()) {
    numaAddNumber(tags.get(), TIFFTAG_ICCPROFILE);
    numaAddNumber(sizes.get(), static_cast<l_float32>(profile.size()));
    l_uint8 *copy = l_binaryCopy(reinterpret_cast<const l_uint8 *>(profile.data()), profile.size());
    if (!copy)
      return false;
    if (sarrayAddString(values.get(), reinterpret_cast<char *>(copy), L_INSERT)) {
      lept_free(copy);
      return false;
    }
    sarrayAddString(types.get(), "l_uint8*", L_COPY);
  }
  const TiffResolution stated = tiff_resolution(resolution);
  const auto add = [&](int tag, const char *type, const std::string &value) {
    numaAddNumber(tags.get(), static_cast<l_float32>(tag));
    sarrayAddString(values.get(), value.c_str(), L_COPY);
    sarrayAddString(types.get(), type, L_COPY);
  };
  const auto exact = [](double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return std::string(text);
  };
  add(TIFFTAG_XRESOLUTION, "l_float64", exact(stated.x));
  add(TIFFTAG_YRESOLUTION, "l_float64", exact(stated.y));
  add(TIFFTAG_RESOLUTIONUNIT, "l_uint16", std::to_string(stated.unit));
  l_uint8 *data = nullptr;
  size_t size = 0;
  const bool encoded =
      pixWriteMemTiffCustom(&data, &size, pix, compression, tags.get(), values.get(), types.get(),
                            profile.empty() ? nullptr : sizes.get()) == 0;
  const std::unique_ptr<l_uint8, void (*)(void *)> owned(data, lept_free);
  if (!encoded || !data)
    return false;
  file.assign(data, data + size);
  return true;
}

bool encode_deep_tiff(const DeepPage &page, const Resolution &resolution,
                      const std::string &profile, Bytes &file) {
  const cv::Mat &samples = page.samples;
  file.clear();
  MemoryFile memory{&file};
  const TiffPtr tiff = open_memory(memory, "w");
  if (!tiff)
    return false;
  const uint16_t channels = static_cast<uint16_t>(samples.channels());
  TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(samples.cols));
  TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(samples.rows));
  TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(samples.elemSize1() * 8));
  TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tiff.get(), TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff.get(), 0));
  if (page.cmyk) {
    TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tiff.get(), TIFFTAG_INKSET, INKSET_CMYK);
  } else {
    TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC,
                 channels == 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  }
  if (!page.cmyk && (channels == 2 || channels == 4)) {
    const uint16_t alpha = page.alpha_kind;
    TIFFSetField(tiff.get(), TIFFTAG_EXTRASAMPLES, 1, &alpha);
  }
  const TiffResolution stated = tiff_resolution(resolution);
  TIFFSetField(tiff.get(), TIFFTAG_RESOLUTIONUNIT, stated.unit);
  TIFFSetField(tiff.get(), TIFFTAG_XRESOLUTION, stated.x);
  TIFFSetField(tiff.get(), TIFFTAG_YRESOLUTION, stated.y);
  if (!profile.empty())
    TIFFSetField(tiff.get(), TIFFTAG_ICCPROFILE, static_cast<uint32_t>(profile.size()),
                 profile.data());
  for (int y = 0; y < samples.rows; ++y)
    if (TIFFWriteScanline(tiff.get(), const_cast<uchar *>(samples.ptr(y)), static_cast<uint32_t>(y),
                          0) < 0)
      return false;
  return TIFFFlush(tiff.get()) == 1;
}

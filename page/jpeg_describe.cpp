#include "page/jpeg_describe.h"

#include "page/jpeg_errors.h"

#include <libexif/exif-data.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct FreeDeleter {
  void operator()(JOCTET *data) const { std::free(data); }
};

// libjpeg leaves this frame by longjmp: nothing in it has a destructor.
bool read_jpeg_header(JpegReader &reader, const Bytes &content, JOCTET **profile,
                      unsigned int *profile_size) {
  if (setjmp(reader.errors.jump))
    return false;
  start_reading(reader, content);
  jpeg_save_markers(&reader.info, JPEG_APP0 + 1, 0xffff); // EXIF, XMP
  jpeg_save_markers(&reader.info, JPEG_APP0 + 2, 0xffff); // ICC
  jpeg_read_header(&reader.info, TRUE);
  jpeg_read_icc_profile(&reader.info, profile, profile_size);
  return true;
}

struct ExifDeleter {
  void operator()(ExifData *data) const { exif_data_unref(data); }
};

// The resolution of an APP1 segment's EXIF, for a JPEG without JFIF: its
// X and YResolution in the ResolutionUnit (inch when not stated).
Resolution exif_resolution(ExifData *exif) {
  Resolution resolution;
  const ExifByteOrder order = exif_data_get_byte_order(exif);
  const auto rational = [&](ExifTag tag, uint32_t &num, uint32_t &den) {
    ExifEntry *entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], tag);
    if (!entry || entry->format != EXIF_FORMAT_RATIONAL || entry->components != 1 || !entry->data ||
        entry->size < 8)
      return false;
    const ExifRational value = exif_get_rational(entry->data, order);
    num = value.numerator;
    den = value.denominator;
    return num > 0 && den > 0;
  };
  ExifEntry *unit = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_RESOLUTION_UNIT);
  const int stated = unit && unit->format == EXIF_FORMAT_SHORT && unit->data && unit->size >= 2
                         ? exif_get_short(unit->data, order)
                         : 2;
  if ((stated == 2 || stated == 3) &&
      rational(EXIF_TAG_X_RESOLUTION, resolution.x_num, resolution.x_den) &&
      rational(EXIF_TAG_Y_RESOLUTION, resolution.y_num, resolution.y_den))
    resolution.unit = stated == 2 ? Resolution::Unit::Inch : Resolution::Unit::Centimetre;
  return resolution;
}

// The Orientation of an APP1 segment's EXIF, 0 when it holds none; and its
// resolution into resolution, when asked for.
int exif_orientation(const JOCTET *data, unsigned int size, Resolution *resolution = nullptr) {
  const std::unique_ptr<ExifData, ExifDeleter> exif(exif_data_new());
  if (!exif)
    return 0;
  // As the file says it: libexif would add the tags EXIF requires, with
  // 72 dpi for a resolution the file does not state.
  exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(exif.get(), data, size);
  if (resolution)
    *resolution = exif_resolution(exif.get());
  ExifEntry *entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (!entry || entry->components != 1 || !entry->data)
    return 0;
  const ExifByteOrder order = exif_data_get_byte_order(exif.get());
  uint32_t value = 0;
  if (entry->format == EXIF_FORMAT_SHORT && entry->size >= 2)
    value = exif_get_short(entry->data, order);
  else if (entry->format == EXIF_FORMAT_LONG && entry->size >= 4)
    value = exif_get_long(entry->data, order);
  return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
}

} // namespace

void describe_jpeg(const Bytes &content, PageFacts &facts) {
  if (content.size() > ULONG_MAX)
    return;
  JpegReader reader;
  JOCTET *profile_data = nullptr;
  unsigned int profile_size = 0;
  const bool read = read_jpeg_header(reader, content, &profile_data, &profile_size);
  const std::unique_ptr<JOCTET, FreeDeleter> profile(profile_data);
  if (!reader.created)
    return;
  const jpeg_decompress_struct &info = reader.info;
  if (read && info.image_width > 0 && info.image_height > 0) {
    facts.size_known = true;
    facts.width = info.image_width;
    facts.height = info.image_height;
    facts.bits_per_sample = info.data_precision;
    facts.samples = info.num_components;
  }
  // The markers read before a failure still hold.
  Resolution resolution;
  if (info.saw_JFIF_marker && (info.density_unit == 1 || info.density_unit == 2) &&
      info.X_density > 0 && info.Y_density > 0) {
    resolution.unit =
        info.density_unit == 1 ? Resolution::Unit::Inch : Resolution::Unit::Centimetre;
    resolution.x_num = info.X_density;
    resolution.y_num = info.Y_density;
  }
  // Without JFIF, the first EXIF states it.
  bool resolution_sought = !info.saw_JFIF_marker;
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next)
    if (marker->marker == JPEG_APP0 + 1) {
      Resolution stated;
      const int orientation = exif_orientation(marker->data, marker->data_length,
                                               resolution_sought ? &stated : nullptr);
      if (resolution_sought && stated.known()) {
        resolution = stated;
        resolution_sought = false;
      }
      if (orientation) {
        facts.orientation = orientation;
        break;
      }
    }
  facts.resolution = resolution;
  if (read && profile)
    take_profile(facts, profile.get(), profile_size);
}

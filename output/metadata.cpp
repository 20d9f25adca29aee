/*
 * Has libexif parse the data in memory and reduces its orientation tag to one usable number, with
 * 1 as the result of each failed check.
 */
#include "output/metadata.h"

#include <libexif/exif-data.h>

#include <climits>
#include <memory>

namespace {

struct ExifDeleter {
  void operator()(ExifData *data) const { exif_data_unref(data); }
};

} // namespace

int exif_orientation(const unsigned char *data, size_t size) {
  // libexif takes an unsigned int length, so a larger size would be truncated by the cast below.
  if (size > UINT_MAX)
    return 1;
  const std::unique_ptr<ExifData, ExifDeleter> exif(
      exif_data_new_from_data(data, static_cast<unsigned int>(size)));
  if (!exif)
    return 1;
  ExifEntry *entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  // Checked before entry->data is read as a single short.
  if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components != 1)
    return 1;
  const int value = exif_get_short(entry->data, exif_data_get_byte_order(exif.get()));
  return value >= 1 && value <= 8 ? value : 1;
}

/*
 * Gives the tests temporary folders, file reading and writing, a way to run the program through
 * the shell, and image files built by hand. PNG, TIFF, BMP and Exif bytes are joined in strings,
 * with integers in the byte order each format wants, so a test can set header values independently
 * of the pixel data. run_binary sends the program's output to temporary files and reads them back
 * with read_file, while measure_file and measure_loaded call the measuring code inside the test
 * process.
 */
#include "tests/support.h"

#include "app/run.h"

#include "skew/compute_skew.h"

#include <tiffio.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

void TempDir::SetUp() {
  // mkdtemp replaces the six X in place, so the pattern must be a writable array, not a pointer to
  // a literal.
  char pattern[] = "/tmp/orvandelle-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
}

void TempDir::TearDown() {
  // Folders made read-only by a test must become writable to be removed.
  const std::string command = "chmod -R u+rwx '" + dir_ + "' && rm -rf '" + dir_ + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// A file that cannot be opened reads as an empty string, just like an empty file; file_exists
// tells the two apart.
std::string read_file(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void write_file(const std::string &path, const std::string &content) {
  std::ofstream file(path, std::ios::binary);
  file << content;
}

bool write_file_checked(const std::string &path, const std::string &content) {
  std::ofstream file(path, std::ios::binary);
  file << content;
  // The stream buffers, so a failed write, as on a full disk, may show only when close flushes.
  // Testing the stream any earlier could report success too soon.
  file.close();
  return static_cast<bool>(file);
}

bool file_exists(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  return lines;
}

std::vector<std::string> log_entries(const std::string &log_file) {
  std::vector<std::string> entries;
  // An entry line needs at least 15 characters, since substr throws when its start lies past the
  // end.
  for (const std::string &line : lines_of(read_file(log_file)))
    if (!line.empty() && line[0] != '\t')
      entries.push_back(line.substr(15));
  return entries;
}

Measured measure_file(const std::string &path, bool debug) {
  RunLog log;
  log.path = path + ".log";
  SkewOptions options;
  options.debug = debug;
  std::ostringstream console;
  Measured measured;
  MeasureOptions measuring;
  measuring.skew = options;
  MeasuredPage page;
  measured.angle = read_and_measure(path, measuring, console, log, page);
  measured.console = console.str();
  return measured;
}

cv::Mat measure_loaded(const std::string &path) {
  RunLog log;
  std::ostringstream console;
  MeasuredPage page;
  // The angle is dropped here; the call is made for the gray image it leaves in page.
  read_and_measure(path, MeasureOptions{}, console, log, page);
  return page.gray;
}

InputPage page_of(const std::string &path) {
  return read_input_page(path, size_t{1} << 31);
}

namespace {

// Inside single quotes the shell takes everything literally except the quote itself, so each quote
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string &text) {
  std::string result = "'";
  for (char c : text) {
    if (c == '\'')
      result += "'\\''";
    else
      result += c;
  }
  return result + "'";
}

} // namespace

Outcome run_binary(const std::vector<std::string> &arguments, const Shell &shell) {
  char pattern[] = "/tmp/orvandelle-out-XXXXXX";
  const int descriptor = mkstemp(pattern);
  close(descriptor);
  const std::string out = pattern;
  // Bounded, so that a run that hangs fails its test instead of the suite.
  std::string command = shell.before + " timeout -s KILL 120 env -u DISPLAY -u WAYLAND_DISPLAY " +
                        shell.environment + " " + quoted(ORVANDELLE_BINARY);
  for (const std::string &argument : arguments)
    command += " " + quoted(argument);
  // When the text before the command ends in a pipe, that pipe feeds standard input; otherwise
  // input is empty and the program cannot wait on the terminal. The test looks at the very last
  // character, so a space after the pipe would hide it.
  command += shell.before.empty() || shell.before.back() != '|' ? " </dev/null" : "";
  // A redirection from the caller is used as raw shell text. The temporary file then stays empty,
  // and so does the outcome's output.
  command += " " + (shell.output.empty() ? ">" + quoted(out) : shell.output) + " 2>" +
             quoted(out + ".err");
  const int raw = std::system(command.c_str());
  Outcome outcome;
  // Death by a signal is folded into the exit status as shells do it: signal 9 gives 128 + 9 =
  // 137.
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  outcome.output = read_file(out);
  outcome.errors = read_file(out + ".err");
  unlink(out.c_str());
  unlink((out + ".err").c_str());
  return outcome;
}

namespace {

// The bitwise CRC-32 that PNG uses. Subtracting the low bit from zero gives a mask of all ones or
// all zeros, so the polynomial is applied only when the bit shifted out was set.
uint32_t crc32_of(const std::string &bytes) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string big_endian(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// The length counts the body alone, while the checksum covers type and body. An empty body still
// makes a chunk of 12 bytes.
std::string png_chunk(const std::string &type, const std::string &body) {
  return big_endian(static_cast<uint32_t>(body.size())) + type + body +
         big_endian(crc32_of(type + body));
}

std::string little_endian(uint32_t value, int bytes) {
  std::string text;
  for (int i = 0; i < bytes; ++i)
    text += static_cast<char>(value >> (8 * i));
  return text;
}

} // namespace

std::string png_bomb(uint32_t width, uint32_t height) {
  // The explicit length of 5 keeps the zero bytes, which would otherwise end the string. With the
  // two sizes the header body comes to the 13 bytes IHDR requires.
  const std::string header =
      big_endian(width) + big_endian(height) + std::string("\x08\0\0\0\0", 5);
  const std::string empty_zlib("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) +
         png_chunk("IDAT", empty_zlib) + png_chunk("IEND", "");
}

std::string tiff_bomb(uint32_t width, uint32_t height, uint16_t bits) {
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  // Tags must rise in a TIFF directory. Type 3 is a 16-bit and type 4 a 32-bit value; a 16-bit
  // value sits first in its four-byte field, which in little-endian order is the same as writing
  // it as 32 bits.
  const Entry entries[] = {{256, 4, width}, {257, 4, height}, {258, 3, bits},   {259, 3, 1},
                           {262, 3, 1},     {273, 4, 8},      {278, 4, height}, {279, 4, 16}};
  // The directory starts at 24, after the 8-byte header and 16 zero bytes. Those zeros are the
  // only strip, so tags 273 and 279 say offset 8 and length 16; changing the filler means changing
  // all three numbers.
  std::string tiff = std::string("II*\0", 4) + little_endian(24, 4) + std::string(16, '\0');
  tiff += little_endian(sizeof entries / sizeof entries[0], 2);
  for (const Entry &e : entries)
    tiff += little_endian(e.tag, 2) + little_endian(e.type, 2) + little_endian(1, 4) +
            little_endian(e.value, 4);
  return tiff + little_endian(0, 4);
}

std::string gzip_of(const std::string &bytes) {
  z_stream stream{};
  // Adding 16 to the window bits asks zlib for a gzip wrapper instead of its own.
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  // The bound is an upper limit for this stream's settings, so a single deflate call with Z_FINISH
  // has room for everything; total_out then trims the unused end.
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef *>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string with_exif_orientation(const std::string &jpeg, int orientation) {
  const auto two = [](uint32_t value) { // big-endian, as the TIFF header below says
    return std::string{static_cast<char>(value >> 8), static_cast<char>(value)};
  };
  // TIFF header, one IFD entry (tag 0x0112, SHORT, one value) and no next IFD.
  const std::string tiff = std::string("MM\0*", 4) + two(0) + two(8) + two(1) + two(0x0112) +
                           two(3) + two(0) + two(1) + two(static_cast<uint32_t>(orientation)) +
                           two(0) + two(0) + two(0);
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  // The segment length counts its own two bytes but not the marker: a 32-byte body gives 34.
  const std::string segment =
      std::string("\xff\xe1", 2) + two(static_cast<uint32_t>(body.size() + 2)) + body;
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

std::string quiet_settings(const std::string &extra) {
  return "%YAML:1.0\ndebugmode: 0\n" + extra;
}

std::string TempDir::settings_file(const std::string &extra) const {
  // A second call in the same test overwrites the first file, since the name is fixed.
  const std::string file = path("settings.yml");
  write_file(file, quiet_settings(extra));
  return file;
}

namespace {

// File header, then the version 5 info header with no colour space data.
std::string bmp_headers(const cv::Mat &gray, int bits, uint32_t compression, uint32_t colours,
                        size_t pixel_bytes, int dpi) {
  const uint32_t info_size = 124;
  // Pixel data follows the 14-byte file header, the info header and four bytes for each palette
  // colour: 256 colours give 14 + 124 + 1024 = 1162.
  const uint32_t offset = 14 + info_size + colours * 4;
  // Dots per inch become dots per metre, rounded: 300 gives 11811.
  const uint32_t per_metre = static_cast<uint32_t>(dpi / 0.0254 + 0.5);
  std::string info =
      little_endian(info_size, 4) + little_endian(static_cast<uint32_t>(gray.cols), 4) +
      little_endian(static_cast<uint32_t>(gray.rows), 4) + little_endian(1, 2) +
      little_endian(static_cast<uint32_t>(bits), 2) + little_endian(compression, 4) +
      little_endian(static_cast<uint32_t>(pixel_bytes), 4) + little_endian(per_metre, 4) +
      little_endian(per_metre, 4) + little_endian(colours, 4) + little_endian(0, 4);
  if (compression == 3) // red, green, blue and alpha masks, sRGB
    info += little_endian(0x00ff0000, 4) + little_endian(0x0000ff00, 4) +
            little_endian(0x000000ff, 4) + little_endian(0xff000000, 4) + "BGRs";
  info.resize(info_size, '\0');
  return "BM" + little_endian(static_cast<uint32_t>(offset + pixel_bytes), 4) +
         little_endian(0, 4) + little_endian(offset, 4) + info;
}

} // namespace

std::string rle_bmp(const cv::Mat &gray, int bits, int dpi) {
  const int levels = 1 << bits;
  std::string palette;
  for (int i = 0; i < levels; ++i) {
    const char value = static_cast<char>(i * 255 / (levels - 1));
    palette += std::string{value, value, value, '\0'};
  }
  // Runs of one index, bottom row first; a 4-bit run repeats the index in
  // both nibbles.
  std::string runs;
  for (int y = gray.rows - 1; y >= 0; --y) {
    for (int x = 0; x < gray.cols;) {
      // The top bits of the gray value pick the palette entry: at 4 bits, 200 becomes index 12,
      // which the palette shows as 204.
      const int index = gray.at<uchar>(y, x) >> (8 - bits);
      int length = 1;
      // A run's length is one byte, so 600 equal pixels become runs of 255, 255 and 90. Zero is
      // never written as a length here, because it introduces an escape code.
      while (x + length < gray.cols && length < 255 &&
             gray.at<uchar>(y, x + length) >> (8 - bits) == index)
        ++length;
      runs += static_cast<char>(length);
      runs += static_cast<char>(bits == 4 ? index * 17 : index);
      x += length;
    }
    // Escape 0 0 ends a row, and 0 1 after the last row ends the bitmap.
    runs += std::string("\0\0", 2);
  }
  runs += std::string("\0\1", 2);
  return bmp_headers(gray, bits, bits == 4 ? 2 : 1, static_cast<uint32_t>(levels), runs.size(),
                     dpi) +
         palette + runs;
}

std::string alpha_bmp(const cv::Mat &gray, int dpi, bool alpha_mask) {
  std::string pixels;
  for (int y = gray.rows - 1; y >= 0; --y)
    for (int x = 0; x < gray.cols; ++x) {
      const char value = static_cast<char>(gray.at<uchar>(y, x));
      // Four bytes a pixel keep each row a multiple of four, so no row padding is needed.
      pixels += std::string{value, value, value, static_cast<char>(255)};
    }
  return bmp_headers(gray, 32, alpha_mask ? 3 : 0, 0, pixels.size(), dpi) + pixels;
}

// A TIFF of samples as they lie (gray, gray and alpha, RGB, RGBA, or CMYK with
// photometric separated; 8 or 16 bits), LZW in strips, plus the caller's tags.
bool write_tiff(const std::string &path, const cv::Mat &samples, uint16_t photometric,
                const std::function<void(TIFF *)> &tags) {
  TIFF *tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff)
    return false;
  const uint16_t channels = static_cast<uint16_t>(samples.channels());
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(samples.cols));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(samples.rows));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(samples.elemSize1() * 8));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
  // Readers need to be told that the channel beyond gray or RGB is alpha. In separated data the
  // fourth channel is an ink, so it is not declared as extra.
  if (photometric != PHOTOMETRIC_SEPARATED && (channels == 2 || channels == 4)) {
    const uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &alpha);
  }
  // The caller's tags come after the defaults, so they can replace them, and before the first
  // scanline, when libtiff fixes the layout.
  if (tags)
    tags(tiff);
  bool written = true;
  for (int y = 0; y < samples.rows && written; ++y)
    written = TIFFWriteScanline(tiff, const_cast<uchar *>(samples.ptr(y)), static_cast<uint32_t>(y),
                                0) >= 0;
  TIFFClose(tiff);
  return written;
}

#include "app/settings_text.h"

#include "page/page_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// A settings file is a few lines.
constexpr size_t kMaxSettingsBytes = 64 * 1024;
// The reader's parsers recurse once for each level of nesting and set no
// limit of their own, so a deep file overflows the stack; a settings file
// needs 2, and this leaves room for any other entries it may carry.
constexpr int kMaxNesting = 16;

bool is_gzip(const std::string &content) {
  return content.size() >= 2 && static_cast<unsigned char>(content[0]) == 0x1f &&
         static_cast<unsigned char>(content[1]) == 0x8b;
}

// Inflates at most limit + 1 bytes. Returns false when the data is damaged.
bool inflate_bounded(const std::string &compressed, size_t limit, std::string &inflated) {
  z_stream stream{};
  // 16 + MAX_WBITS: a gzip wrapper, as gzip writes it.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
    return false;
  inflated.assign(limit + 1, '\0');
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef *>(&inflated[0]);
  stream.avail_out = static_cast<uInt>(inflated.size());
  int status = Z_OK;
  while (status == Z_OK && stream.avail_out > 0) {
    status = inflate(&stream, Z_NO_FLUSH);
    // Concatenated gzip members, as gzip -c a b writes them.
    if (status == Z_STREAM_END && stream.avail_in > 0 && inflateReset(&stream) == Z_OK)
      status = Z_OK;
  }
  const size_t produced = inflated.size() - stream.avail_out;
  inflateEnd(&stream);
  inflated.resize(produced);
  return status == Z_STREAM_END || stream.avail_out == 0;
}

// A document that stops inside a tag: its last '<' has no '>' after it.
bool xml_ends_inside_tag(const std::string &content) {
  const size_t first = content.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || content[first] != '<')
    return false;
  const size_t open = content.rfind('<');
  const size_t close_at = content.rfind('>');
  return close_at == std::string::npos || open > close_at;
}

int xml_depth(const std::string &content) {
  int depth = 0, deepest = 0;
  for (size_t at = content.find('<'); at != std::string::npos; at = content.find('<', at + 1)) {
    const char next = at + 1 < content.size() ? content[at + 1] : '\0';
    if (next == '?' || next == '!')
      continue;
    if (next == '/') {
      depth = std::max(0, depth - 1);
      continue;
    }
    const size_t end = content.find('>', at);
    if (end == std::string::npos || content[end - 1] != '/')
      deepest = std::max(deepest, ++depth);
  }
  return deepest;
}

// Block nesting by indentation and leading "- ", and flow nesting by brackets,
// outside comments.
int yaml_depth(const std::string &content) {
  std::vector<size_t> indents;
  int flow = 0, deepest = 0;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos)
      end = content.size();
    const std::string line = content.substr(start, end - start);
    start = end + 1;
    size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos || line[at] == '#' || line[at] == '%' || line[at] == '\r')
      continue;
    if (flow == 0) {
      while (!indents.empty() && indents.back() >= at)
        indents.pop_back();
      indents.push_back(at);
    }
    int dashes = 0;
    while (at + 1 < line.size() && line[at] == '-' && line[at + 1] == ' ') {
      ++dashes;
      at = line.find_first_not_of(' ', at + 1);
      if (at == std::string::npos)
        break;
    }
    const int block = static_cast<int>(indents.size()) + dashes;
    deepest = std::max(deepest, block + flow);
    // Brackets count inside quotes too: telling YAML's quotes from an
    // apostrophe within a word is the parser's job, and counting more can only
    // refuse a file, never let a deep one through. A comment starts at a '#'
    // that begins the line or follows a blank.
    for (size_t i = at == std::string::npos ? line.size() : at; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
        break;
      } else if (c == '[' || c == '{') {
        deepest = std::max(deepest, block + ++flow);
      } else if ((c == ']' || c == '}') && flow > 0) {
        --flow;
      }
    }
  }
  return deepest;
}

} // namespace

int nesting_depth(const std::string &content) {
  const size_t first = content.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && content[first] == '<')
    return xml_depth(content);
  return yaml_depth(content);
}

SettingsText read_settings_text(const std::string &configfile) {
  SettingsText text;
  // Without blocking: a FIFO with no writer must not hang the run.
  const Descriptor file(open(configfile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    text.open_error = errno;
    return text;
  }
  text.opened = true;
  struct stat info;
  if (fstat(file.get(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode))) {
    text.refusal = "no es un archivo regular";
    return text;
  }
  // A pipe is read as it comes; a FIFO that nobody has opened for writing
  // reads as an empty document rather than hanging the run.
  if (S_ISFIFO(info.st_mode))
    fcntl(file.get(), F_SETFL, fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);

  // One byte more than allowed, so that a larger file shows as such.
  std::vector<unsigned char> bytes;
  int error = 0;
  const bool read = read_up_to(file.get(), kMaxSettingsBytes + 1, bytes, error);
  std::string raw(bytes.begin(), bytes.end());
  if (!read) {
    text.refusal = "no se puede leer";
    return text;
  }
  if (raw.size() > kMaxSettingsBytes) {
    text.refusal = "archivo de configuracion demasiado grande";
    return text;
  }
  if (is_gzip(raw)) {
    if (!inflate_bounded(raw, kMaxSettingsBytes, text.content)) {
      text.refusal = "archivo comprimido danado";
      return text;
    }
    if (text.content.size() > kMaxSettingsBytes) {
      text.refusal = "archivo de configuracion demasiado grande";
      return text;
    }
  } else {
    text.content = std::move(raw);
  }
  // The reader's parsers take a NUL byte, which no text file has, for the end
  // of the document, and its XML parser crashes on a document that ends
  // inside a tag.
  if (text.content.find('\0') != std::string::npos)
    text.refusal = "el archivo de configuracion no es texto";
  else if (xml_ends_inside_tag(text.content))
    text.refusal = "documento XML incompleto";
  else if (nesting_depth(text.content) > kMaxNesting)
    text.refusal = "anidamiento demasiado profundo";
  return text;
}

/*
 * Turns plain header, record and offset values into the exact bytes of day index and page files,
 * and writes them to disk. A day file is a 9-byte header followed by records laid end to end, with
 * no count or separator, so the header's reference count and width decide where each record ends.
 * The byte builders append one field after another, which makes the order of their calls the file
 * format.
 */
#include "index_fixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fixture {
namespace {

template <typename Value>
void putLittleEndian(std::string &out, Value value)
{
  // Copying the bytes keeps a float's bit pattern, which a conversion would turn into a whole
  // number. On a little-endian host they land in the low end of bits, so an int16 of -2 is written
  // as FE FF.
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof value);
  for (std::size_t i = 0; i < sizeof value; ++i)
    out.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
}

// Cuts or pads to exactly width bytes: "A1" in width 4 gets two NULs, while a text that fills its
// field has no NUL after it.
void putField(std::string &out, const std::string &text, std::size_t width)
{
  std::string field = text.substr(0, width);
  field.resize(width, '\0');
  out += field;
}

} // namespace

std::string headerBytes(const IndexHeader &header)
{
  std::string out(1, header.systemId);
  putLittleEndian(out, header.ver);
  putLittleEndian(out, header.noRefs);
  putLittleEndian(out, header.reflen);
  return out;
}

std::string recordBytes(const IndexHeader &header, const IndexRecord &record)
{
  std::string out;
  putLittleEndian(out, record.pages);
  putLittleEndian(out, record.volume);
  putLittleEndian(out, record.fileNo);
  putLittleEndian(out, record.ofst);
  putLittleEndian(out, record.lastOfst);
  putLittleEndian(out, record.recLen);
  // A negative width would become a huge size_t, so it counts as zero. With 16 fixed bytes before
  // the references and 38 after, noRefs 2 and reflen 10 give 16 + 20 + 38 = 74.
  const std::size_t width = header.reflen > 0 ? static_cast<std::size_t>(header.reflen) : 0;
  for (int i = 0; i < header.noRefs; ++i)
    putField(out, i < static_cast<int>(record.refs.size()) ? record.refs[i] : std::string(), width);
  putField(out, record.reserved, 15);
  putLittleEndian(out, record.printed);
  putField(out, record.pageFileName, 21);
  return out;
}

std::string indexFileBytes(const IndexHeader &header, const std::vector<IndexRecord> &records)
{
  std::string out = headerBytes(header);
  for (const IndexRecord &record : records)
    out += recordBytes(header, record);
  return out;
}

std::string pageFileBytes(const std::vector<std::int32_t> &offsets)
{
  std::string out;
  for (std::int32_t offset : offsets)
    putLittleEndian(out, offset);
  return out;
}

void writeFile(const std::string &path, const std::string &bytes)
{
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A stream that failed to open is already in the failed state here, so this one test covers the
  // open as well.
  if (!file)
    throw std::runtime_error("cannot write fixture file " + path);
}

std::string readFile(const std::string &path)
{
  std::ifstream file(path, std::ios::binary);
  if (!file)
    throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void makeDirs(const std::string &path) { std::filesystem::create_directories(path); }

std::string writeDayIndex(const std::string &root, const std::string &month, const std::string &dayFile,
                          const IndexHeader &header, const std::vector<IndexRecord> &records)
{
  makeDirs(root + "/" + month);
  const std::string path = root + "/" + month + "/" + dayFile;
  writeFile(path, indexFileBytes(header, records));
  return path;
}

std::string writeEmptyDay(const std::string &root, int firstMonth, int day)
{
  // Day 27 from month 202101 gives 27 / 25 = 1 and 27 % 25 = 2, so 202102/02.idx.
  const std::string dd = (day % 25 < 10 ? "0" : "") + std::to_string(day % 25);
  return writeDayIndex(root, std::to_string(firstMonth + day / 25), dd + ".idx", {}, {});
}

std::string writePageFile(const std::string &root, const std::string &month, const std::string &day,
                          const std::string &name, const std::vector<std::int32_t> &offsets)
{
  makeDirs(root + "/" + month + "/" + day);
  const std::string path = root + "/" + month + "/" + day + "/" + name;
  writeFile(path, pageFileBytes(offsets));
  return path;
}

} // namespace fixture

// Reader of one day index file: a 9-byte header followed by fixed-size records.
#ifndef QEL_TINDEX_H
#define QEL_TINDEX_H

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "tIndex reads the little-endian index fields straight into its members"
#endif

class FieldSource;

// The reader never writes to the file and opens it for reading only.
// Virtual operations (in this order) let a derived reader replace the
// record reading or the listing; the destructor is deliberately not virtual.
class tIndex {
public:
  tIndex();
  ~tIndex();

  virtual void openIndexFile(std::string fileName);
  virtual void dumpIndex();
  virtual void readHeader();
  virtual void readIndexRecord();
  virtual void printIndexRecord();
  virtual bool isEof();
  virtual std::vector<std::string> getRefs();
  virtual int getPages();
  virtual int getVolume();
  virtual int getFileNo();
  virtual int getOfst();
  virtual int getLastOfst();
  virtual int getRecLen();
  virtual std::string getPageFileName();
  virtual void setRefs(std::vector<std::string> newRefs);
  virtual void setPages(int value);
  virtual void setVolume(int value);
  virtual void setFileNo(int value);
  virtual void setOfst(int value);
  virtual void setLastOfst(int value);
  virtual void setRecLen(int value);

  void allocRefs();
  void freeRefs();

  // The format's sizes: a header, then records of a fixed part and, when the
  // header counts references, noRefs fields of reflen bytes each.
  static constexpr long long headerSize = 9;
  static constexpr long long recordFixedSize = 54;
  // Bytes one record of this file takes, after readHeader.
  long long recordSize() const;

  static constexpr int maxRefs = 5;
  static constexpr int maxRefLen = 30;
  static constexpr int refAreaSize = maxRefLen + 1; // and a NUL that is never overwritten
  static constexpr int pageFileNameSize = 21;

protected:
  std::uint16_t pages;
  std::int16_t volume;
  std::int16_t fileNo;
  std::int32_t ofst;
  std::int32_t lastOfst;
  std::int16_t recLen;
  char reserved[15];
  char **refs;
  char systemId;
  float ver;
  std::int16_t noRefs;
  std::int16_t reflen;
  char pageFileName[pageFileNameSize];
  std::int16_t printed;
  std::fstream indexFile; // opened for reading only
  bool opened;
  bool eofFlag;

private:
  bool nextByteFollows();
  void readRefField(FieldSource &source, int area);
};

#endif

/*
 * Builds an index tree of awkward texts and boundary numbers, and reads the stored tables back as
 * rows that can be compared with ==. A test writes the tree, imports it into two databases in
 * different ways and expects equal rows from both.
 */
#include "hostile_tree.h"

#include "index_fixture.h"

using fixture::IndexRecord;
using testkit::Rows;

Rows allRows(const testkit::ScratchDatabase &db)
{
  Rows rows = db.query("SELECT 'def', systemid, indexdate FROM kr_mainindex_def ORDER BY 2, 3");
  // The sort keys are date, offset, references and page offsets, so the order written does not
  // show. A NULL becomes '<null>' and stays distinct from empty text. SQLite rows carry an
  // eleventh column of storage types, so compare only databases of one backend.
  const Rows records = db.query(
      db.postgres() ? "SELECT indexdate, pages, volume, fileno, ofst, lastofst, reclen, refs::text, fastpages::text, "
                      "coalesce(fastpagesofst::text, '<null>') FROM kr_mainindex ORDER BY 1, 5, 8, 10"
                    : "SELECT indexdate, pages, volume, fileno, ofst, lastofst, reclen, refs, fastpages, "
                      "coalesce(fastpagesofst, '<null>'), typeof(indexdate) || typeof(pages) || typeof(refs) || "
                      "typeof(fastpages) || typeof(fastpagesofst) FROM kr_mainindex ORDER BY 1, 5, 8, 10");
  rows.insert(rows.end(), records.begin(), records.end());
  return rows;
}

void writeHostileTree(const std::string &root)
{
  const std::vector<std::string> hostile{"O'Neil",   "back\\slash", "{br}ace",    "a,b",     "\"dq\"",
                                         "tab\tx",   "line\nend",   "cr\r",       "NULL",    " blank ",
                                         "\xc3\xa9", "\xe2\x82\xac", "\\N\\t",    "[1,\"x\"]", "}{,\"\\"};
  std::vector<std::int32_t> large;
  for (int p = 0; p < 200; ++p)
    large.push_back(p * 4096 - 8192);
  std::vector<std::int32_t> larger(70000 / 100);
  for (std::size_t p = 0; p < larger.size(); ++p)
    larger[p] = static_cast<std::int32_t>(p * 977);

  // Runs on across records and days: 6 * (0+1+2+3+4+5) = 90 references take each of the 15 texts
  // six times, at varying positions.
  std::size_t next = 0;
  for (std::int16_t noRefs = 0; noRefs <= 5; ++noRefs) {
    const std::string day = "0" + std::to_string(noRefs + 1);
    std::vector<IndexRecord> records;
    for (int r = 0; r < 6; ++r) {
      IndexRecord record;
      record.pages = static_cast<std::uint16_t>(65535 - r);
      record.volume = static_cast<std::int16_t>(-r);
      record.fileNo = static_cast<std::int16_t>(32767 - r);
      // 4294967280 to 4294967285: beyond a signed 32-bit integer, yet short of wrapping.
      record.ofst = 0xFFFFFFF0u + static_cast<std::uint32_t>(r);
      record.lastOfst = static_cast<std::uint32_t>(r) * 1000u;
      record.recLen = static_cast<std::int16_t>(-32768 + r);
      for (int i = 0; i < noRefs; ++i)
        record.refs.push_back(hostile[next++ % hostile.size()]);
      if (r % 3 == 0) {
        record.pageFileName = "P" + std::to_string(r);
        // Record 0 gets an empty page file; record 3 gets 200 offsets starting at -8192 when
        // noRefs is odd, otherwise 700.
        const std::vector<std::int32_t> offsets = r == 0 ? std::vector<std::int32_t>{} : noRefs % 2 ? large : larger;
        fixture::writePageFile(root, "202101", day, record.pageFileName, offsets);
      }
      records.push_back(record);
    }
    fixture::writeDayIndex(root, "202101", day + ".idx", {'M', 1.0f, noRefs, 30}, records);
  }
  fixture::writeDayIndex(root, "202102", "01.idx", {'M', 1.0f, 2, 8}, {});
  // Two day index files of one index date.
  fixture::writeDayIndex(root, "202102", "7.idxa", {'M', 1.0f, 1, 8}, {{1, 2, 3, 4, 5, 6, {"SAME"}, "", 0, ""}});
  fixture::writeDayIndex(root, "202102", "7.idxb", {'M', 1.0f, 1, 8}, {{1, 2, 3, 5, 5, 6, {"DATE"}, "", 0, ""}});
}

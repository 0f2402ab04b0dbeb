// The catalogue list's reader on arbitrary bytes: it returns records or throws CsvError, never
// crashes, and what it returns, written out again with csv_line and read back, is the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "csv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace carousel::frames;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<CsvRecord> records;
    try {
        records = parse_csv(text);
    } catch (const CsvError& error) {
        if (error.line() < 1) std::abort();
        return 0;
    }
    std::string again;
    int last_line = 0;
    for (const CsvRecord& record : records) {
        if (record.line <= last_line || record.fields.empty()) std::abort();
        last_line = record.line;
        again += csv_line(record.fields) + "\n";
    }
    const std::vector<CsvRecord> reread = parse_csv(again);
    // Empty lines are skipped, so a record of one empty field is not read back.
    std::size_t r = 0;
    for (const CsvRecord& record : records) {
        if (record.fields.size() == 1 && record.fields[0].empty()) continue;
        if (r >= reread.size() || reread[r].fields != record.fields) std::abort();
        ++r;
    }
    if (r != reread.size()) std::abort();
    return 0;
}

// The catalogue list's file format: comma-separated values as RFC 4180 has them (a header row,
// fields in double quotes where they hold a comma, a quote or a line break, "" for a quote in
// one). The list is the user's file, so the reader is strict and says where it is wrong.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace carousel::frames {

// One record of a list, and the line of the file it starts on (1, 2, ...).
struct CsvRecord {
    std::vector<std::string> fields;
    int line = 0;
};

// A list that is not well-formed: what is wrong, and the line where it is.
class CsvError : public std::runtime_error {
public:
    CsvError(int line, const std::string& what) : std::runtime_error(what), line_(line) {}
    // The line of the file (1, 2, ...) where the fault is.
    int line() const { return line_; }

private:
    int line_;
};

// The records of `text`, in order. Records end in LF or CRLF (the last one may end without);
// empty lines are skipped; a UTF-8 byte-order mark at the start is ignored. Throws CsvError on
// a quote inside an unquoted field, text after a closing quote, a quoted field left open, a
// NUL byte, or a field longer than kMaxCsvFieldBytes.
std::vector<CsvRecord> parse_csv(std::string_view text);

// The longest field parse_csv takes (a path or a row's options), in bytes.
constexpr std::size_t kMaxCsvFieldBytes = 64 * 1024;

// `fields` as one record (without its line ending), each field quoted where it must be (a
// comma, a quote or a line break in it, or a byte-order mark at its start).
std::string csv_line(const std::vector<std::string>& fields);

}  // namespace carousel::frames

/*
 * Turns CSV text into records and writes fields back as one CSV line. The reader makes one pass:
 * each loop turn takes one field, quoted or not, then acts on the comma, line break or end of text
 * after it. Field, record and line count are shared with two small lambdas, which add a character
 * and close a record. The first malformed spot throws, so the caller gets the whole list or
 * nothing.
 */
#include "csv.h"

namespace carousel::frames {

std::vector<CsvRecord> parse_csv(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<CsvRecord> records;
    CsvRecord record;
    std::string field;
    int line = 1;
    std::size_t i = 0;
    const auto add_char = [&](char c) {
        // Tested before the append, so a field of exactly 65536 bytes passes and one more byte
        // throws.
        if (field.size() >= kMaxCsvFieldBytes) {
            throw CsvError(line, "a field is longer than " +
                                     std::to_string(kMaxCsvFieldBytes / 1024) + " KiB");
        }
        field += c;
    };
    // Ends the record at a line break (or the end of the text); an empty line is no record.
    const auto end_record = [&] {
        record.fields.push_back(std::move(field));
        // A moved-from string has no guaranteed content, so it is cleared before the next field
        // uses it.
        field.clear();
        if (record.fields.size() > 1 || !record.fields[0].empty()) records.push_back(record);
        record.fields.clear();
    };
    while (i < text.size()) {
        record.line = record.fields.empty() && field.empty() ? line : record.line;
        // One field: quoted or not.
        if (text[i] == '"') {
            // Kept because an open quote runs to the end of the text, far from where it began.
            const int opened_on = line;
            ++i;
            for (;;) {
                if (i == text.size()) throw CsvError(opened_on, "a quoted field is not closed");
                const char c = text[i++];
                if (c == '\0') throw CsvError(line, "a NUL byte");
                if (c == '"') {
                    if (i < text.size() && text[i] == '"') {
                        add_char('"');
                        ++i;
                        continue;
                    }
                    break;
                }
                if (c == '\n') ++line;
                add_char(c);
            }
            if (i < text.size() && text[i] != ',' && text[i] != '\n' &&
                !(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
                throw CsvError(line, "text after a closing quote");
            }
        } else {
            while (i < text.size() && text[i] != ',' && text[i] != '\n' &&
                   !(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
                if (text[i] == '"') throw CsvError(line, "a quote inside a field not in quotes");
                if (text[i] == '\0') throw CsvError(line, "a NUL byte");
                add_char(text[i++]);
            }
        }
        if (i == text.size()) break;
        if (text[i] == ',') {
            ++i;
            record.fields.push_back(std::move(field));
            field.clear();
            // A comma at the very end: the record's last field is empty.
            if (i == text.size()) break;
            continue;
        }
        i += text[i] == '\r' ? 2 : 1;
        end_record();
        ++line;
    }
    // Closes a last record with no line break: "a," gives "a" and an empty field. After a final
    // line break both are empty and nothing is added.
    if (!record.fields.empty() || !field.empty()) end_record();
    return records;
}

std::string csv_line(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (f > 0) out += ',';
        const std::string& field = fields[f];
        // A byte-order mark at a field's start is quoted: at the start of a file, the reader
        // would take it for the file's own.
        if (field.find_first_of(",\"\r\n") == std::string::npos &&
            !field.starts_with("\xEF\xBB\xBF")) {
            out += field;
            continue;
        }
        out += '"';
        // Quotes inside are doubled, so 5" disc becomes "5"" disc".
        for (const char c : field) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

}  // namespace carousel::frames

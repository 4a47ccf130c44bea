// The report that the probe (the test application packed into end-to-end
// launchers) writes to its standard output: one "key=value" line per fact,
// values UTF-8 with backslash escapes so that any argument fits on one line.
#pragma once

#include <stdio.h>

#include <map>
#include <string>

inline std::string escape_report_value(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char hex[5];
                snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

inline std::string unescape_report_value(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == 't') out += '\t';
        else if (c == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else out += c;
    }
    return out;
}

// Keys: argc, argv0..argvN (the shell's split), crt_argc, crt_argv0..N (the
// C runtime's), command_line, module, cwd, parent_pid, and
// env:NAME for each watched variable that is set. Lines that are not part of
// a report (anything without '=') are skipped.
inline std::map<std::string, std::string> parse_probe_report(const std::string& output)
{
    std::map<std::string, std::string> report;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            report[line.substr(0, eq)] = unescape_report_value(line.substr(eq + 1));
        start = end + 1;
    }
    return report;
}

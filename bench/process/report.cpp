/*
 * Turns the outcomes of benchmark cases into a Markdown table for people and a JSON document for
 * programs. Both writers pass a case's runs through summarize, which reduces them to medians and
 * judges them by the kind of goal, so the table and the JSON agree on whether a goal was met. A
 * case with an error text is reported by that text in place of figures. Memory is sampled in KiB
 * but compared in bytes, and scaled again only when it is printed.
 */
#include "report.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "text.h"

namespace qelo::bench {

namespace {

constexpr double kBytesPerKiB = 1024.0;

// Takes its own copy, because sorting would otherwise disturb the run order that pairs tool and
// one-liner samples. An even count averages the two middle values: 9, 1, 5, 3 sorts to 1, 3, 5, 9
// and gives (3 + 5) / 2 = 4. No values give 0.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// With no samples the result is 0, which is what the JSON shows for the one-liner of a case that
// has no such runs.
double median_of(const std::vector<Sample> &samples, const std::function<double(const Sample &)> &figure) {
    std::vector<double> values;
    for (const Sample &sample : samples)
        values.push_back(figure(sample));
    return median(values);
}

double wall(const Sample &sample) {
    return sample.wall_ms;
}
double cpu(const Sample &sample) {
    return sample.cpu_ms;
}
double peak_bytes(const Sample &sample) {
    return static_cast<double>(sample.peak_kib) * kBytesPerKiB;
}
// The -1 that stands for no figure becomes -1024 here; it stays negative, and summarize relies on
// that.
double said_bytes(const Sample &sample) {
    return static_cast<double>(sample.said_kib) * kBytesPerKiB;
}

// What the table says of one case, in the unit of its goal.
struct Summary {
    double tool = 0;       // ms, or bytes for a peak
    double one_liner = 0;  // ms, or the rule file's bytes for a peak
    double ratio = 0;
    bool met = false;
};

Summary summarize(const Outcome &outcome) {
    const Case &measured = *outcome.measured;
    Summary summary;
    switch (measured.goal.kind) {
        case GoalKind::ratio: {
            // Each tool run is divided by the one-liner run of the same index, so one_liner must
            // hold at least as many samples as tool. The median of these ratios can differ from
            // the ratio of the medians: 10, 20, 30 ms against 20, 10, 40 ms gives 0.5, 2, 0.75 and
            // so 0.75, while both medians are 20 ms.
            std::vector<double> ratios;
            for (std::size_t run = 0; run < outcome.tool.size(); ++run)
                ratios.push_back(outcome.tool[run].wall_ms / outcome.one_liner[run].wall_ms);
            summary.tool = median_of(outcome.tool, wall);
            summary.one_liner = median_of(outcome.one_liner, wall);
            summary.ratio = median(ratios);
            summary.met = summary.ratio <= measured.goal.limit;
            break;
        }
        case GoalKind::wall_ms:
            summary.tool = median_of(outcome.tool, wall);
            summary.met = summary.tool <= measured.goal.limit;
            break;
        case GoalKind::peak:
            summary.tool = median_of(outcome.tool, peak_bytes);
            summary.one_liner = static_cast<double>(measured.rule_file_size);
            // For display only: the goal is judged on the peak in bytes. A 3 MiB peak with a 2 MiB
            // rule file shows as 1.50× the file.
            summary.ratio = summary.tool / summary.one_liner;
            summary.met = summary.tool <= measured.goal.limit;
            break;
        case GoalKind::said:
            summary.tool = median_of(outcome.tool, said_bytes);
            // A negative median means that no figure was read. Without the first test it would
            // count as met, being below any limit of zero or more.
            summary.met = summary.tool >= 0 && summary.tool <= measured.goal.limit;
            break;
    }
    return summary;
}

// The table's cells after the case: tool, one-liner, ratio.
std::string figure_cells(const Outcome &outcome, const Summary &summary) {
    // Every kind yields three cells with the separators between them, a dash filling those that
    // don't apply; print_table adds the outer separators.
    switch (outcome.measured->goal.kind) {
        case GoalKind::ratio:
            return formatted("%.1f ms", summary.tool) + " | " + formatted("%.1f ms", summary.one_liner) + " | " +
                   formatted("%.2f×", summary.ratio);
        case GoalKind::wall_ms:
            return formatted("%.1f ms", summary.tool) + " | — | —";
        case GoalKind::peak:
            return formatted("%.1f MiB", summary.tool / kMiB) + " | file " +
                   formatted("%.1f MiB", summary.one_liner / kMiB) + " | " + formatted("%.2f× the file", summary.ratio);
        case GoalKind::said:
            return formatted("%.1f MiB", summary.tool / kMiB) + " | — | —";
    }
    return {};
}

// A command as a shell would take it, with R for the case's root and D for
// the data directory.
std::string shown(const Argv &argv, const std::filesystem::path &root, const std::filesystem::path &dir) {
    std::string line;
    for (std::size_t index = 0; index < argv.size(); ++index) {
        std::string word = index == 0 ? std::filesystem::path(argv[0]).filename().string() : argv[index];
        // The bare root has no slash after it, so the prefix replacement below would not find it.
        if (word == root.string())
            word = "R";
        // The root goes first: if it lies inside the data directory, the other order would turn
        // /data/c/x into D/c/x, and R/x would never appear. A match counts anywhere in the word,
        // so paths inside options are shortened too.
        for (const auto &[long_form, short_form] :
             {std::pair{root.string() + "/", "R/"}, std::pair{dir.string() + "/", "D/"}}) {
            for (std::size_t at = word.find(long_form); at != std::string::npos; at = word.find(long_form, at))
                word.replace(at, long_form.size(), short_form);
        }
        if (word.find_first_of(" '\"$&|<>;{}()!*") != std::string::npos) {
            std::string quoted = "'";
            // A single quote cannot stand inside single quotes, so the quoting is closed, an
            // escaped quote added and the quoting reopened: a'b c becomes 'a'\''b c'.
            for (char c : word)
                quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
            word = quoted + "'";
        }
        line += (index > 0 ? " " : "") + word;
    }
    return line;
}

std::string json_text(std::string_view text) {
    std::string quoted = "\"";
    // Read as unsigned so that bytes from 0x80 up, as in UTF-8 text, pass through unchanged; as
    // negative chars they would fall below 0x20 and be escaped.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20) {
            quoted += formatted("\\u%04x", static_cast<unsigned>(c));
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"";
}

std::string json_words(const Argv &argv) {
    std::string list = "[";
    for (std::size_t index = 0; index < argv.size(); ++index)
        list += (index > 0 ? ", " : "") + json_text(argv[index]);
    return list + "]";
}

std::string json_runs(const std::vector<Sample> &samples) {
    std::string list = "[";
    for (std::size_t index = 0; index < samples.size(); ++index) {
        const Sample &sample = samples[index];
        list += (index > 0 ? ", " : "") +
                formatted("{\"wall_ms\": %.3f, \"cpu_ms\": %.3f, \"peak_kib\": %ld, \"said_kib\": %ld}",
                          sample.wall_ms, sample.cpu_ms, sample.peak_kib, sample.said_kib);
    }
    return list + "]";
}

std::string json_case(const Outcome &outcome) {
    const Case &measured = *outcome.measured;
    const Summary summary = summarize(outcome);
    // Texts of any length are joined directly and only numbers go through formatted, which cuts
    // its result at 255 bytes.
    std::string object = "{\"case\": " + json_text(measured.label) + ", \"tool\": " + json_words(measured.tool) +
                         ", \"one_liner\": " + json_words(measured.one_liner) +
                         ", \"goal\": " + json_text(measured.goal.text) +
                         formatted(", \"limit\": %.3f", measured.goal.limit) +
                         formatted(", \"rule_file_bytes\": %.0f", static_cast<double>(measured.rule_file_size));
    if (!outcome.error.empty())
        return object + ", \"error\": " + json_text(outcome.error) + "}";
    // The medians are taken afresh from the runs, since summary.tool holds bytes rather than
    // milliseconds for the memory goals.
    return object + formatted(", \"tool_wall_ms\": %.3f", median_of(outcome.tool, wall)) +
           formatted(", \"tool_cpu_ms\": %.3f", median_of(outcome.tool, cpu)) +
           formatted(", \"tool_peak_kib\": %.0f", median_of(outcome.tool, peak_bytes) / kBytesPerKiB) +
           formatted(", \"one_liner_wall_ms\": %.3f", median_of(outcome.one_liner, wall)) +
           formatted(", \"one_liner_cpu_ms\": %.3f", median_of(outcome.one_liner, cpu)) +
           formatted(", \"ratio\": %.4f", summary.ratio) + ", \"met\": " + (summary.met ? "true" : "false") +
           ", \"tool_runs\": " + json_runs(outcome.tool) + ", \"one_liner_runs\": " + json_runs(outcome.one_liner) +
           "}";
}

}  // namespace

void print_table(std::ostream &out, const std::vector<Outcome> &outcomes, const std::filesystem::path &dir,
                 long floor_kib) {
    out << "| case | tool | one-liner | tool / one-liner | goal | |\n|---|---|---|---|---|---|\n";
    for (const Outcome &outcome : outcomes) {
        const Case &measured = *outcome.measured;
        out << "| " << measured.label << " | ";
        if (!outcome.error.empty()) {
            // The empty cells keep the row at the header's six columns.
            out << "error: " << outcome.error << " | | | " << measured.goal.text << " | failed |\n";
            continue;
        }
        const Summary summary = summarize(outcome);
        out << figure_cells(outcome, summary) << " | " << measured.goal.text << " | "
            << (summary.met ? "met" : "missed") << " |\n";
    }
    out << "\nWall times and peaks are medians of the counted runs; tool and one-liner ran in turn, and the ratio\n"
           "is the median of the pairwise ratios.  A peak includes what the measuring program held when it\n"
           "forked the run, at most "
        << formatted("%.1f MiB", static_cast<double>(floor_kib) * kBytesPerKiB / kMiB) << ".  R is the case's root, D "
        << dir.string() << ".\n";
    // The commands follow in a list of their own, because a list item between the rows would end
    // the Markdown table.
    for (const Outcome &outcome : outcomes) {
        const Case &measured = *outcome.measured;
        out << "- " << measured.label << ": " << outcome.tool.size() << " runs of `"
            << shown(measured.tool, measured.root, dir) << "`";
        if (!measured.one_liner.empty())
            out << " against `" << shown(measured.one_liner, measured.root, dir) << "`";
        out << "\n";
    }
}

void write_json(const std::filesystem::path &path, const std::vector<Outcome> &outcomes, long floor_kib) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path);
    file << "{\"peak_floor_kib\": " << floor_kib << ", \"cases\": [\n";
    for (std::size_t index = 0; index < outcomes.size(); ++index)
        file << "  " << json_case(outcomes[index]) << (index + 1 < outcomes.size() ? ",\n" : "\n");
    file << "]}\n";
    // Writes are buffered, so a failure may show only once they are flushed. A file that could not
    // be opened is caught here as well, as its stream is already in a failed state.
    if (!file.flush())
        throw std::runtime_error("cannot write " + path.string());
}

}  // namespace qelo::bench

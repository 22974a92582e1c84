// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The command line. What --ending and --witness take, in the help, in the
// usage errors and in parsing, is the model's rows, so that a new row is
// named everywhere at once.
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "output.h"
#include "record.h"

namespace {

constexpr char usage_text[] = "usage: exitwatch-trace [-n RUNS] [--ending NAME] [--witness LIST] [--json]\n"
                              "       exitwatch-trace --table [-n RUNS] [--json]\n"
                              "       exitwatch-trace -h | --help\n"
                              "       exitwatch-trace -V | --version\n";

// Where the help's descriptions start, and how far its lines may run.
constexpr std::size_t help_indent = 23;
constexpr std::size_t help_width = 75;

// Text made once, before any other thread, in a buffer of its own; a text
// that would not fit is a fault of the tables, found by the first test.
constexpr std::size_t text_size = 2048;
class text {
public:
    void put(std::string_view part)
    {
        if (part.size() >= sizeof bytes_ - used_)
            abort();
        part.copy(bytes_ + used_, part.size());
        used_ += part.size();
        bytes_[used_] = '\0';
    }
    [[nodiscard]] const char* c_str() const { return bytes_; }
    [[nodiscard]] std::string_view view() const { return {bytes_, used_}; }

private:
    char bytes_[text_size]{};
    std::size_t used_ = 0;
};

// The names of a table's rows: "a, b or c", with each row's note where
// `notes` says so: "a (note), b or c".
template <typename Row, std::size_t count>
void put_names(text& out, const Row (&table)[count], std::string_view last_joint, bool notes)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            out.put(i + 1 == count ? last_joint : ", ");
        out.put(table[i].name);
        if constexpr (requires { table[i].note; }) {
            if (notes && table[i].note != nullptr) {
                out.put(" (");
                out.put(table[i].note);
                out.put(")");
            }
        }
    }
}

// One option's line of the help, `words` wrapped under its description.
void put_option(text& out, std::string_view option, std::string_view words)
{
    out.put(option);
    for (std::size_t pad = option.size(); pad < help_indent; ++pad)
        out.put(" ");
    std::size_t column = help_indent;
    bool first = true;
    while (!words.empty()) {
        const std::string_view word = words.substr(0, words.find(' '));
        words.remove_prefix(word.size() < words.size() ? word.size() + 1 : word.size());
        if (!first && column + 1 + word.size() > help_width) {
            out.put("\n");
            for (column = 0; column < help_indent; ++column)
                out.put(" ");
        } else if (!first) {
            out.put(" ");
            ++column;
        }
        out.put(word);
        column += word.size();
        first = false;
    }
    out.put("\n");
}

text help;
text ending_error;
text witness_error;

void make_texts()
{
    text ending_words;
    ending_words.put("how the watched task ends: ");
    put_names(ending_words, ending_table, " or ", true);
    text witness_words;
    witness_words.put("also ask, after every reading, any of ");
    put_names(witness_words, witness_table, " and ", false);
    witness_words.put(", separated by commas");

    help.put(usage_text);
    help.put("Watches threads of its own end, reading each one's /proc stat file back to\n"
             "back from before the thread is let go until a read fails.\n"
             "\n"
             "  -n, --runs RUNS      tasks to watch, one after the other: 1 to 100000 (1)\n");
    put_option(help, "      --ending NAME", ending_words.view());
    put_option(help, "      --witness LIST", witness_words.view());
    put_option(help, "      --table",
               "every ending plain, with every witness but a waiter and with the waiter (pidfd-wait), "
               "RUNS of each (300), then tables of what they showed");
    help.put("      --json           JSON Lines: an object per run, then a summary object\n"
             "  -h, --help           print this help and exit\n"
             "  -V, --version        print the version and exit\n"
             "\n"
             "Exit status: 0 when every run ended with the task vanished, 1 when one\n"
             "ended with an error or timed out or a step failed, 2 for bad usage.\n");

    ending_error.put("the ending is ");
    put_names(ending_error, ending_table, " or ", false);
    ending_error.put(", not");
    witness_error.put("the witnesses are ");
    put_names(witness_error, witness_table, " and ", false);
    witness_error.put(", each named once and separated by commas, not");
}

[[noreturn]] void bad_usage(const char* program, const char* what, const char* said)
{
    // Standard error is unbuffered and the status says it all: a failed
    // write here has nowhere better to go.
    if (what != nullptr)
        (void)fprintf(stderr, "%s: %s '%s'\n", program, what, said);
    (void)fputs(usage_text, stderr);
    exit(usage_status);  // NOLINT(concurrency-mt-unsafe): no other thread yet
}

// Decimal digits and nothing else (no sign, blank or suffix), from 1 to
// max_runs; 0 for anything else.
unsigned parse_runs(std::string_view said)
{
    unsigned runs = 0;
    const auto [end, error] = std::from_chars(said.begin(), said.end(), runs);
    if (error != std::errc() || end != said.end() || runs > max_runs)
        return 0;
    return runs;
}

// The ending named `said`; false for a name that is none.
bool parse_ending(std::string_view said, ending& e)
{
    const auto* found = std::find_if(std::begin(ending_table), std::end(ending_table),
                                     [said](const ending_row& row) { return said == row.name; });
    if (found == std::end(ending_table))
        return false;
    e = found->id;
    return true;
}

// The witnesses named in `said`, comma-separated, each once, as a set; 0
// for a list that is empty, names one twice or names one that is none.
unsigned parse_witnesses(std::string_view said)
{
    unsigned named = 0;
    for (;;) {
        const std::size_t comma = said.find(',');
        const std::string_view name = said.substr(0, comma);
        const auto* found = std::find_if(std::begin(witness_table), std::end(witness_table),
                                         [name](const witness_row& row) { return name == row.name; });
        if (found == std::end(witness_table) || (named & witness_bit(found->id)) != 0)
            return 0;
        named |= witness_bit(found->id);
        if (comma == std::string_view::npos)
            return named;
        said.remove_prefix(comma + 1);
    }
}

}  // namespace

trace_options parse_options(int argc, char** argv)
{
    make_texts();
    static const option long_options[] = {
        {"runs", required_argument, nullptr, 'n'},    {"ending", required_argument, nullptr, 'e'},
        {"witness", required_argument, nullptr, 'w'}, {"json", no_argument, nullptr, 'j'},
        {"table", no_argument, nullptr, 't'},         {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},       {nullptr, 0, nullptr, 0},
    };
    trace_options chosen;
    bool runs_given = false;
    // An option --table runs by itself, if one was given.
    const char* not_with_table = nullptr;
    // The only thread yet: getopt_long's static state is ours alone.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    for (int opt; (opt = getopt_long(argc, argv, "n:hV", long_options, nullptr)) != -1;) {
        switch (opt) {
        case 'n':
            chosen.runs = parse_runs(optarg);
            if (chosen.runs == 0)
                bad_usage(argv[0], "runs must be a whole number from 1 to 100000, not", optarg);
            runs_given = true;
            break;
        case 'e':
            if (!parse_ending(optarg, chosen.how))
                bad_usage(argv[0], ending_error.c_str(), optarg);
            chosen.ending_named = true;
            not_with_table = "--ending";
            break;
        case 'w':
            chosen.asked = parse_witnesses(optarg);
            if (chosen.asked == 0)
                bad_usage(argv[0], witness_error.c_str(), optarg);
            chosen.ending_named = true;
            not_with_table = "--witness";
            break;
        case 'j':
            chosen.out = format::json;
            break;
        case 't':
            chosen.table = true;
            break;
        case 'h':
            (void)fputs(help.c_str(), stdout);
            exit(flushed(0));  // NOLINT(concurrency-mt-unsafe): no other thread yet
        case 'V':
            (void)puts("exitwatch-trace " EXITWATCH_VERSION);
            exit(flushed(0));  // NOLINT(concurrency-mt-unsafe)
        default:               // getopt_long has said what was wrong
            bad_usage(argv[0], nullptr, nullptr);
        }
    }
    if (optind < argc)
        bad_usage(argv[0], "takes no operand, not", argv[optind]);
    if (chosen.table && not_with_table != nullptr)
        bad_usage(argv[0], "--table runs every ending with every witness itself, so not with", not_with_table);
    if (chosen.table && !runs_given)
        chosen.runs = table_runs;
    return chosen;
}

#include "engine/receive/external_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "base/command_words.h"
#include "base/text_stream.h"
#include "engine/core/remove_file_traced.h"
#include "engine/options/option_state.h"
#include "platform/file_replace.h"
#include "platform/live_temporaries.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/temp_file.h"

namespace {

constexpr const char* pgp_input = "__PGP___.asc";
constexpr const char* pgp_output = "__PGP___.dat";
constexpr const char* pgp_errors = "__PGP___.err";
constexpr const char* pgp_armour = "-----BEGIN PGP ";

bool write_file(const char* path, const char* data, size_t length)
{
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = length == 0 || std::fwrite(data, 1, length, f) == length;
    return std::fclose(f) == 0 && ok;
}

bool read_file(const std::string& path, std::string& out)
{
    out.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) out.append(block, n);
    std::fclose(f);
    return true;
}

// Runs a program, after what the report holds so far has gone out.
ProgramEnd run_after_report(const std::vector<std::string>& argv, const ChildStreams& streams)
{
    report_stream.flush();
    std::fflush(nullptr);
    return run_program(argv, streams);
}

// The PGP program's work files, in a folder of their own (mode 0700) in
// TMPDIR: no other user can put a file or a link where they are written,
// and two runs in one folder do not meet. Everything is removed when the
// work is done, and by the signal cleanup if the program is ended first.
class PgpWork {
public:
    explicit PgpWork(int verbose)
        : verbose_(verbose), folder_(make_temp_folder("tavrin-pgp-", &held_folder_).c_str()),
          input(path_of(pgp_input)), output(path_of(pgp_output)), errors(path_of(pgp_errors))
    {
        // Held before they are made, after their folder: the signal
        // cleanup removes them first.
        if (folder_.empty()) return;
        held_input_.hold(input.c_str(), LiveTemporary::file);
        held_output_.hold(output.c_str(), LiveTemporary::file);
        held_errors_.hold(errors.c_str(), LiveTemporary::file);
    }
    ~PgpWork()
    {
        if (folder_.empty()) return;
        for (const std::string* f : {&output, &errors})
            if (file_exists(f->c_str())) remove_file_traced(f->c_str(), verbose_, __FILE__, __LINE__);
        remove_folder(folder_.c_str());
    }
    PgpWork(const PgpWork&) = delete;
    PgpWork& operator=(const PgpWork&) = delete;

    bool ready() const { return !folder_.empty(); }
    // The armour in the input file, which must be new.
    bool write_input(const char* data, size_t length, std::string& reason)
    {
        return create_private_file(input.c_str(), data, length, reason);
    }
    void remove_input() { remove_file_traced(input.c_str(), verbose_, __FILE__, __LINE__); }

private:
    std::string path_of(const char* name) const { return folder_.empty() ? std::string() : folder_ + "/" + name; }

    int verbose_;
    LiveTemporary held_folder_;
    std::string folder_;
    LiveTemporary held_input_, held_output_, held_errors_;

public:
    const std::string input, output, errors;  // made from folder_: declared after it
};

// The program's arguments: the words of "-pgp:" as the user wrote them,
// then ours, each one word. output may hold a part's name, and input is
// in TMPDIR, whatever that holds: neither is ever taken for an option.
bool pgp_arguments(const OptionState& o, const std::string& input, const std::string& output,
                   std::vector<std::string>& argv)
{
    std::string why;
    if (!split_command_words(o.pgp_program.c_str(), argv, why) || argv.empty()) {
        error_stream << "Could not run the PGP program '" << o.pgp_program << "': "
                     << (argv.empty() && why.empty() ? "no program named" : why.c_str()) << "\r\n";
        return false;
    }
    std::string ours[] = {"+compatible", not_an_option(input), "-o", not_an_option(output)};
    argv.insert(argv.end(), std::begin(ours), std::end(ours));
    if (!o.pgppass.empty()) {
        argv.push_back("-z");
        argv.push_back(o.pgppass.c_str());
    }
    return true;
}

// Runs the program on data; its output goes to output, its standard output
// to the errors file when keep_errors is set. False when it could not be
// run at all (the reason is on the error stream).
bool run_pgp(const OptionState& o, PgpWork& work, const char* data, size_t length, const std::string& output,
             bool keep_errors)
{
    std::string reason = "no private folder could be made for it in TMPDIR";
    if (!work.ready() || !work.write_input(data, length, reason)) {
        error_stream << "Could not write '" << pgp_input << "': " << reason.c_str() << "\r\n";
        return false;
    }
    std::vector<std::string> argv;
    bool ran = false;
    if (pgp_arguments(o, work.input, output, argv)) {
        NewOutputFile errors;
        if (keep_errors && !errors.create(work.errors.c_str())) {
            error_stream << "Could not write '" << work.errors.c_str() << "': " << std::strerror(errno) << "\r\n";
        } else {
            // "-v" shows the words and where the streams went, as a shell
            // line would have said it.
            std::string redirects = (keep_errors ? " 1>" + work.errors : std::string(" 1>/dev/null")) + " 2>/dev/null";
            if (o.verbose > 0) report_stream << (command_words_text(argv) + redirects).c_str() << "\r\n";
            ChildStreams streams;
            streams.out = keep_errors ? ChildStream::to(errors.fd()) : ChildStream::to_null();
            streams.err = ChildStream::to_null();
            ProgramEnd end = run_after_report(argv, streams);
            if (!end.started) error_stream << "Could not run the PGP program: " << end.why.c_str() << "\r\n";
            ran = end.started;
        }
    }
    work.remove_input();
    return ran;
}

}  // namespace

bool pipe_to_command(const string& command, const char* data, size_t length, bool redirect)
{
    LiveTemporary held;
    string file = make_temp_file("tav", &held);
    if (file.empty() || !write_file(file.c_str(), data, length)) {
        error_stream << "Could not write the message for: " << command << ": " << std::strerror(errno) << "\r\n";
        if (!file.empty()) std::remove(file.c_str());
        return false;
    }
    // The user's command is the shell's to read; the file's name reaches it
    // only as "$1", never inside its text.
    std::string line = std::string(command.c_str()) + (redirect ? " <\"$1\"" : " \"$1\"");
    ProgramEnd end = run_after_report(shell_command(line, {file.c_str()}), ChildStreams());
    std::remove(file.c_str());
    if (!end.succeeded()) {
        error_stream << "Command failed: " << command << ", ";
        if (end.started && end.signal == 0)
            error_stream << "exit status " << end.exit_status;
        else
            error_stream << end.why.c_str();
        error_stream << "\r\n";
        return false;
    }
    return true;
}

bool pgp_applies(const OptionState& o, const char* data, size_t length)
{
    size_t n = std::strlen(pgp_armour);
    return o.pgp && length >= n && std::memcmp(data, pgp_armour, n) == 0;
}

bool pgp_decrypt_text(const OptionState& o, const char* data, size_t length, std::string& text)
{
    text.clear();
    PgpWork work(o.verbose);
    if (!run_pgp(o, work, data, length, work.output, true)) return false;
    read_file(work.output, text);
    bool decrypted = !text.empty();
    if (!decrypted) read_file(work.errors, text);
    return decrypted;
}

bool pgp_decrypt_file(const OptionState& o, const char* data, size_t length, const string& path)
{
    std::remove(path.c_str());
    PgpWork work(o.verbose);
    if (!run_pgp(o, work, data, length, path.c_str(), false)) return false;
    return file_size(path.c_str()) > 0;
}

// Writes the bash completion of tavrin from the engine's own tables: every
// option name, and after a name whose value is a file or a folder, the names
// of files or folders.
//
// Usage: tavrin_completion OUTPUT
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "engine/run/argument_check.h"

namespace {

// What is completed after "name:" for each kind of value the help names.
struct ValueKind {
    const char* argument;
    const char* completion;  // "file" or "folder"
};

// Several argument spellings lead to the same completion. A row whose argument is missing from
// this table gets only name completion, because the script falls back to compgen -W on the names.
const ValueKind value_kinds[] = {
    {"file", "file"},           {"path", "file"},         {"file[|name]", "file"},
    {"file|name", "file"},      {"directory", "folder"},
};

// Linear search over value_kinds for an exact, case-sensitive match. A null argument or an
// unlisted one gives null, and script then treats the name as having nothing to complete after it.
const char* completion_of(const char* argument)
{
    if (!argument) return nullptr;
    for (const ValueKind& k : value_kinds)
        if (std::strcmp(k.argument, argument) == 0) return k.completion;
    return nullptr;
}

std::string script()
{
    std::set<std::string> seen;
    std::string names, files, folders;
    for (const CommandLineWord& w : command_line_words()) {
        // Only the first row of each name counts. A later row with the same name is skipped whole,
        // so its argument never changes that name's kind.
        if (!seen.insert(w.name).second) continue;
        // Names are joined by single blanks with none before the first, for example "-a: -to: -v",
        // which is the word list compgen -W takes.
        names += std::string(names.empty() ? "" : " ") + w.name;
        const char* kind = completion_of(w.argument);
        if (!kind) continue;
        // The script finds an option by matching " NAME " inside these lists, so files and folders
        // are padded with a blank at each end below, while names is not.
        std::string& list = std::strcmp(kind, "file") == 0 ? files : folders;
        list += std::string(list.empty() ? "" : " ") + w.name;
    }
    // In the script, a typed word such as "-a:dir/x" is split at its first colon into option "-a:"
    // and value "dir/x", then completed with compgen -f or -d when the option is in files or
    // folders. Bash breaks words at ':', so each reply is cut back to the text after the word's
    // last colon, which is the part bash replaces.
    return "# bash completion of tavrin, written from its option table at build time.\n"
           "_tavrin()\n"
           "{\n"
           "    # The word as typed, colons and all (bash splits words at ':').\n"
           "    local line=${COMP_LINE:0:COMP_POINT}\n"
           "    local cur=${line##*[[:space:]]}\n"
           "    local names='" + names + "'\n"
           "    local files=' " + files + " '\n"
           "    local folders=' " + folders + " '\n"
           "    local option value\n"
           "    COMPREPLY=()\n"
           "    if [[ $cur == -*:* ]]; then\n"
           "        option=${cur%%:*}:\n"
           "        value=${cur#*:}\n"
           "        local kind=\n"
           "        [[ $files == *\" $option \"* ]] && kind=-f\n"
           "        [[ $folders == *\" $option \"* ]] && kind=-d\n"
           "        if [[ -n $kind ]]; then\n"
           "            compopt -o filenames 2>/dev/null\n"
           "            COMPREPLY=($(compgen $kind -- \"$value\"))\n"
           "            # What bash takes as the word is the part after the value's own last ':'.\n"
           "            [[ $value == *:* ]] && COMPREPLY=(\"${COMPREPLY[@]#\"${value%:*}:\"}\")\n"
           "            return 0\n"
           "        fi\n"
           "    fi\n"
           "    COMPREPLY=($(compgen -W \"$names\" -- \"$cur\"))\n"
           "    # A name that takes a value wants no blank after it.\n"
           "    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *: ]] && compopt -o nospace 2>/dev/null\n"
           "    # Only the part after the last ':' of the word is bash's to replace.\n"
           "    if [[ $cur == *:* ]]; then\n"
           "        local i\n"
           "        for i in \"${!COMPREPLY[@]}\"; do COMPREPLY[$i]=${COMPREPLY[$i]#\"${cur%:*}:\"}; done\n"
           "    fi\n"
           "    return 0\n"
           "}\n"
           "complete -F _tavrin tavrin\n";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavrin_completion OUTPUT\n");
        return 2;
    }
    std::string text = script();
    FILE* out = std::fopen(argv[1], "wb");
    // A failed open or a short write leaves written false. The stream is still closed whenever it
    // opened, and a failed close also counts as a failure, since buffered data may never have
    // reached the file.
    bool written = out && std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (out && std::fclose(out) != 0) written = false;
    if (!written) {
        std::fprintf(stderr, "tavrin_completion: cannot write %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    return 0;
}

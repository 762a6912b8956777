// DKIM keys for tests: a new private key made by openssl, and the TXT
// record that publishes its public half.
#pragma once

#include <sys/stat.h>

#include <string>

#include "command.h"

// A new key at file (openssl genpkey with the options), mode 0600.
inline std::string new_dkim_key(const std::string& file, const std::string& options)
{
    run_command_line("openssl genpkey " + options + " -out " + file + " 2>/dev/null");
    chmod(file.c_str(), 0600);
    return file;
}

// "v=DKIM1; k=...; p=...": the public key in DER (RSA) or its raw 32 bytes
// (Ed25519), in base64.
inline std::string dkim_record(const std::string& file, bool ed25519)
{
    std::string der = "openssl pkey -in " + file + " -pubout -outform DER";
    std::string p = run_command_line(der + (ed25519 ? " | tail -c 32" : "") + " | base64 -w0").out;
    return std::string("v=DKIM1; k=") + (ed25519 ? "ed25519" : "rsa") + "; p=" + p;
}

/*
 * Fills the composer's DKIM key list from the "-dkim:" specs, one new key per spec.
 */
#include "engine/run/dkim_keys.h"

#include <memory>
#include <string>

#include "base/text_stream.h"
#include "send/dkim_key.h"

bool load_dkim_keys(const OptionState& o, TpClient& transport)
{
    std::vector<std::shared_ptr<const DkimKey>>& keys = transport.composer.dkim_keys;
    keys.clear();
    for (const std::string& spec : o.dkim) {
        auto key = std::make_shared<DkimKey>();
        std::string why;
        if (!key->load(spec, why)) {
            error_stream << "Cannot sign with DKIM: " << why.c_str() << "; nothing is sent\r\n";
            // Keys already loaded are dropped, so a failed run leaves no keys at all.
            keys.clear();
            return false;
        }
        keys.push_back(key);
    }
    return true;
}

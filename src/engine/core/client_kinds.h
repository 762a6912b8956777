// The kinds of transport and reader the engine can use. The run state holds
// the kind in use; the options' mode table (engine/options/client_modes.h)
// says where each kind finds its server.
#pragma once

enum class TransportKind { smtp, news, imap_upload, file };
enum class ReaderKind { pop3, imap, file };

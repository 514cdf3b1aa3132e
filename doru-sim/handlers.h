// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's answers to the requests of a user interface.
#pragma once

#include <netinet/in.h>

#include <string_view>

// Answers one received datagram (already logged).
void handle_datagram(std::string_view bytes, const sockaddr_in &from);

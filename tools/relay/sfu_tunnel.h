// "/sfu" on the relay's own address, handed to a media server behind it: a
// request to "/sfu" (a WebSocket upgrade above all) is written on to the
// media server at `target` ("host:port", plain HTTP on the same machine),
// and from then on the bytes of the two connections are copied both ways
// until either side closes or the relay stops. The relay terminates TLS,
// so the tunnel needs it: pages reach the media server only as "wss://".
// A media server that cannot be reached gets the client a 502.
#pragma once

#include <httplib.h>

#include <stop_token>
#include <string>

namespace zelvo::relay {

// Splits "host:port" (an IPv6 host in brackets); false when it is not one.
bool ParseHostPort(std::string_view text, std::string& host, int& port);

// Installs the "/sfu" route on a TLS server.
void InstallSfuTunnel(httplib::Server& server, std::string host, int port, std::stop_token stop);

}  // namespace zelvo::relay

// Whether a connection's peer has left, told while what it sent is still unread: the server
// sends no reply to a page that has closed its end, so that the messages it sent before are
// still read.

#include <string>

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "platform/tcp.hpp"
#include "support/eventually.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A connection on loopback: the peer's end and ours.
struct Connection {
  Connection() : listener(io, {asio::ip::address_v4::loopback(), 0}), peer(io), ours(io) {
    peer.connect(listener.local_endpoint());
    listener.accept(ours);
  }

  bool peer_has_left() { return platform::peer_has_left(ours.native_handle()); }

  asio::io_context io;
  tcp::acceptor listener;
  tcp::socket peer;
  tcp::socket ours;
};

TEST(PeerHasLeft, NotWhileThePeerIsConnected) {
  Connection connection;
  asio::write(connection.peer, asio::buffer(std::string("message")));
  EXPECT_FALSE(connection.peer_has_left());
}

TEST(PeerHasLeft, OnceThePeerClosedWithWhatItSentStillUnread) {
  Connection connection;
  asio::write(connection.peer, asio::buffer(std::string("message")));
  connection.peer.close();
  EXPECT_TRUE(test_support::eventually([&] { return connection.peer_has_left(); }));
  std::string unread(7, '\0');
  asio::read(connection.ours, asio::buffer(unread));
  EXPECT_EQ(unread, "message");
}

}  // namespace

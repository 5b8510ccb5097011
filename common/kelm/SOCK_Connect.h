#ifndef SOCK_CONNECT_H
#define SOCK_CONNECT_H

class INET_Addr;
class SOCK_Stream;
class TimeVal;

// Makes a TCP connection and hands its descriptor to a SOCK_Stream. Closes
// nothing on destruction: the stream's owner closes the connection.
class SOCK_Connect {
public:
    SOCK_Connect();
    ~SOCK_Connect() {}

    // Blocking connect (as long as the system waits; `timeout` is not
    // used). 0, or -1 with errno; a failed attempt leaves no descriptor.
    int connect(SOCK_Stream& stream, INET_Addr& addr, TimeVal* timeout);

    int sock = -1;
};

#endif

#ifndef SOCK_STREAM_H
#define SOCK_STREAM_H

class TimeVal;

// A connected TCP stream with whole-buffer send and receive. The descriptor
// belongs to the owner of the stream, which closes it. One thread may
// receive while another sends.
class SOCK_Stream {
public:
    SOCK_Stream() {}
    ~SOCK_Stream() {}

    int get_handle() const { return sock; }
    void set_handle(int fd) { sock = fd; }

    // sendx(); `timeout` is not used.
    int send_n(void* buf, unsigned int len, TimeVal* timeout, int flags);
    // Sends the whole buffer, going on after interruptions and partial
    // writes: `len`, or -1 with errno when the send failed (the peer may
    // have got part of the buffer). Never raises SIGPIPE.
    int sendx(void* buf, unsigned int len, int flags);
    // Receives exactly `len` bytes: `len`, or -1 (peer closed or an error).
    // With `timeout`, as recv_block.
    int recv_n(void* buf, unsigned int len, TimeVal* timeout, int flags);
    // Like recv_n, but the wait for the first data is bounded by *timeout
    // (zero: no bound): -1 with errno ETIME when nothing came, ECONNRESET
    // when the peer closed.
    int recv_block(void* buf, unsigned int len, TimeVal* timeout, int flags);

    int sock = -1;
};

#endif

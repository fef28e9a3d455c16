#pragma once
#include <sys/socket.h>

#include <string>
#include <thread>

namespace tesk::util {

class DnsUtils {
public:
    // Turns dotted IPv4 text into a socket address; it looks up no names. Each resolver
    // starts a background thread "CS:DnsResolver" when constructed, which ends at once; the
    // resolver joins it when it stops or ends.
    class DnsResolver {
    public:
        DnsResolver();
        // Joins the background thread.
        virtual ~DnsResolver();
        DnsResolver(const DnsResolver&) = delete;
        DnsResolver& operator=(const DnsResolver&) = delete;

        // Joins a background thread that is still joinable, then starts a new one. Called by
        // the owner's thread only.
        void startThread();
        // Joins the background thread when it is joinable. Called by the owner's thread only.
        void stopThread();
        // The background thread's body: names the calling thread and returns.
        void thread();

        // Fills out (an IPv4 socket address of outLength bytes, at least sizeof(sockaddr_in))
        // from dotted IPv4 text, also in the shorter forms of inet_addr, port 0. False, out
        // untouched, for a null out, a shorter out or an empty text; false with family 0 for
        // text that is no address, 0.0.0.0 or 255.255.255.255. Any thread may call it.
        [[nodiscard]] static bool resolve(const std::string& address, sockaddr* out, int outLength);

    private:
        std::thread _thread;
    };
};

}  // namespace tesk::util

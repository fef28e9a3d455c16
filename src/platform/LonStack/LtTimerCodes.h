#pragma once

// The 4-bit LonTalk timer codes of address-table entries. Transmit and repeat timers: code k
// stands for 16 * 2^(k/2) ms (even k) or 24 * 2^((k-1)/2) ms (odd k), 16 to 3072 ms. Receive
// timers: the same series from 128 ms, 128 to 24576 ms.
namespace LtTimerCodes {

// Milliseconds of a transmit/repeat timer code (only the low four bits count).
int txCodeToMs(int code);
// The smallest transmit/repeat code whose time is at least ms; 15 above 2048 ms.
int msToTxCode(int ms);
// Milliseconds of a receive timer code.
int rcvCodeToMs(int code);
// The smallest receive code whose time is at least ms; 15 above 16384 ms.
int msToRcvCode(int ms);

}  // namespace LtTimerCodes

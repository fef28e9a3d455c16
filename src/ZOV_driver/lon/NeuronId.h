#pragma once
#include <cstdint>
#include <string>

class LtUniqueId;

namespace tesk::lon_driver {

// The 6-byte Neuron ID of a LON node. All zero and all 0xFF both mean "no Neuron ID".
class NeuronId {
public:
    static constexpr unsigned Size = 6;

    // Six zero bytes.
    NeuronId();
    // Hex text: taken only when it gives exactly six bytes, else zero.
    explicit NeuronId(const std::string& hex);
    // The first six bytes of raw (null: zero).
    explicit NeuronId(const uint8_t* raw);
    // The six bytes of the stack's unique id.
    explicit NeuronId(const LtUniqueId& uniqueId);

    void clear();
    // Taken only when the hex text gives exactly six bytes (then true); otherwise the value
    // is left as it was and the result is false.
    bool fromString(const std::string& hex);
    // Twelve upper-case hex digits.
    [[nodiscard]] std::string toString() const;

    const uint8_t* getData() const { return _bytes; }
    void set(const NeuronId& other) { *this = other; }

    bool isAllOnes() const;
    bool isAllZero() const;
    // Neither all 0x00 nor all 0xFF.
    bool isValid() const { return !isAllZero() && !isAllOnes(); }

    bool operator==(const NeuronId& other) const;
    bool operator!=(const NeuronId& other) const { return !(*this == other); }
    // Lexicographic, byte 0 first.
    bool operator<(const NeuronId& other) const;

    // Big-endian +1 over the six bytes, wrapping at the top.
    NeuronId& increment();
    NeuronId& add(uint32_t n);

private:
    uint8_t _bytes[Size];
};

}  // namespace tesk::lon_driver

// The range coder of PPMd variant G streams (compression code 3): a
// carry-less range coder with 32-bit low and range, bytes shifted out at the
// top while the top byte of the interval is settled or the range has fallen
// below 2^15. Store layer; calls nothing else.
//
// An interval is given as (low, high, scale): the symbol owns counts
// [low, high) of scale, or of 2^shift for the binary contexts. The encoder
// ends a stream with the four bytes of low; the decoder reads exactly the
// bytes the encoder wrote, so a decoder that needs a byte beyond the input has
// met a cut or damaged stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qdb {

namespace ppmdrange {
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBottom = 1u << 15;

// Shifts settled bytes out of (low, range): shift(byte) is called for each,
// with the top byte of low, before low and range move up by 8 bits. Stops
// early when shift returns false.
template <typename Shift>
inline void Normalize(uint32_t& low, uint32_t& range, Shift shift) {
    for (;;) {
        if ((low ^ (low + range)) >= kTop) {
            if (range >= kBottom) return;
            range = (0u - low) & (kBottom - 1);
        }
        const bool more = shift(uint8_t(low >> 24));
        range <<= 8;
        low <<= 8;
        if (!more) return;
    }
}
}  // namespace ppmdrange

class TQDBPpmdRangeEncoder {
public:
    // Appends the coded bytes to out.
    explicit TQDBPpmdRangeEncoder(std::vector<uint8_t>& out) : m_out(out) {}

    void Encode(uint32_t low, uint32_t high, uint32_t scale) {
        m_range /= scale;
        if (m_range == 0) m_failed = true;  // a scale beyond the range: never with a sound model
        m_low += low * m_range;
        m_range *= high - low;
    }
    void EncodeShifted(uint32_t low, uint32_t high, int shift) {
        m_range >>= shift;
        m_low += low * m_range;
        m_range *= high - low;
    }
    void Normalize() {
        ppmdrange::Normalize(m_low, m_range, [this](uint8_t top) {
            m_out.push_back(top);
            // A range of 0 cannot come from a sound model; never loop on it.
            if (m_range == 0) m_failed = true;
            return !m_failed;
        });
    }
    void Flush() {
        for (int i = 0; i < 4; ++i) {
            m_out.push_back(uint8_t(m_low >> 24));
            m_low <<= 8;
        }
    }
    bool Failed() const { return m_failed; }

private:
    std::vector<uint8_t>& m_out;
    uint32_t m_low = 0;
    uint32_t m_range = 0xFFFFFFFFu;
    bool m_failed = false;
};

class TQDBPpmdRangeDecoder {
public:
    // Reads the first four bytes of in (len bytes, borrowed).
    TQDBPpmdRangeDecoder(const uint8_t* in, size_t len) : m_in(in), m_end(in + len) {
        for (int i = 0; i < 4; ++i) m_code = (m_code << 8) | NextByte();
    }

    // The count the code stands for, in [0, scale) for a sound stream; any
    // larger value means the stream is damaged. Takes the scale in, so that
    // Remove follows with the symbol's interval.
    uint32_t Count(uint32_t scale) {
        m_range /= scale;
        return m_range == 0 ? scale : (m_code - m_low) / m_range;
    }
    uint32_t CountShifted(int shift) {
        m_range >>= shift;
        return (m_code - m_low) / m_range;
    }
    void Remove(uint32_t low, uint32_t high) {
        m_low += low * m_range;
        m_range *= high - low;
    }
    void Normalize() {
        // After an overrun the rest is guesswork; the caller stops.
        ppmdrange::Normalize(m_low, m_range, [this](uint8_t) {
            m_code = (m_code << 8) | NextByte();
            return !m_overrun;
        });
    }
    // True once a byte beyond the input was wanted.
    bool Overrun() const { return m_overrun; }

private:
    uint32_t NextByte() {
        if (m_in == m_end) {
            m_overrun = true;
            return 0;
        }
        return *m_in++;
    }

    const uint8_t* m_in;
    const uint8_t* m_end;
    uint32_t m_low = 0;
    uint32_t m_code = 0;
    uint32_t m_range = 0xFFFFFFFFu;
    bool m_overrun = false;
};

}  // namespace qdb

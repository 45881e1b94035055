// The context model of PPMd variant G (compression code 3): a tree of
// contexts up to the stream's order, each holding the symbols seen after it
// with their frequencies, coded through TQDBPpmdRangeCoder. Store layer;
// calls the sub-allocator and the range coder.
//
// A stream is the model fed byte by byte from a fresh start and ended by an
// escape out of the order-0 context. Encoder and decoder run the same model,
// so every rule below decides the bytes of stored values:
//  - a byte is looked for first in the current context; when it is missing,
//    an escape is coded and the search goes on in the shorter contexts
//    (suffixes) with the symbols already seen excluded;
//  - contexts with one symbol are coded as a binary choice whose probability
//    comes from an adaptive table indexed by the symbol's frequency and the
//    suffix's symbol count; escapes from contexts where symbols are excluded
//    take their frequency from adaptive secondary escape estimates;
//  - after each byte the model adds the byte to the contexts it escaped from
//    and grows the tree by one context where it can;
//  - when the sub-allocator runs out of memory the model starts again from
//    scratch, on both sides at the same byte.
//
// Heap layout (little-endian, 12-byte units, TQDBPpmdAllocator):
//   context: 0 uint16 symbol count (0 while it is still being built),
//            2 uint16 frequency total, 4 ref symbol states, 8 ref suffix;
//            a context with one symbol keeps its state at offset 2 instead of
//            the total and the states reference;
//   state:   0 uint8 symbol, 1 uint8 frequency, 2 ref successor context
//            (6 bytes; a context's states are an array of them).
//
// The model never trusts its own heap further than the stream's rules allow:
// searches are bounded by the symbol counts, and a broken rule marks the
// model broken (the stream is then refused) instead of reading at random.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "store/QDBByteIO.h"
#include "store/QDBPpmdAllocator.h"
#include "store/QDBPpmdRangeCoder.h"

namespace qdb {

class TQDBPpmdModel {
public:
    static constexpr int kMinOrder = 2;
    static constexpr int kMaxOrder = 16;
    // DecodeSymbol results besides the bytes 0..255.
    static constexpr int kEndOfStream = -1;
    static constexpr int kDamaged = -2;

    // Begins a stream of the given order (kMinOrder..kMaxOrder) on heap,
    // which holds TQDBPpmdAllocator::HeapBytes(memoryBytes) bytes, is borrowed
    // until the stream ends, and need not be cleared. memoryBytes is at least
    // 1 MiB.
    void Start(uint8_t* heap, uint32_t memoryBytes, int order);

    // Codes one byte (0..255), or the end of the stream (kEndOfStream).
    void EncodeSymbol(int symbol, TQDBPpmdRangeEncoder& encoder);
    // The next byte of the stream, kEndOfStream after its last byte, or
    // kDamaged when the bytes cannot have come from an encoder (the model is
    // then left as it is and must be started again).
    int DecodeSymbol(TQDBPpmdRangeDecoder& decoder);

    // True when a rule of the model was found broken; a stream coded while it
    // was set must be thrown away.
    bool Broken() const { return m_broken; }

private:
    using Ref = TQDBPpmdRef;
    static constexpr uint32_t kStateSize = 6;
    static constexpr uint32_t kMaxFreq = 124;
    static constexpr int kBinaryShift = 14;  // binary contexts code in 2^14
    static constexpr uint32_t kBinaryScale = 1u << kBinaryShift;

    // An adaptive escape estimate for contexts with excluded symbols.
    struct SeeContext {
        uint16_t summ = 0;
        uint8_t shift = 0;
        uint8_t count = 0;
        void Init(uint32_t value);
        uint32_t Mean();
        void Update();
    };
    // A state as a value, for the moves that copy states around.
    struct State {
        uint8_t symbol;
        uint8_t freq;
        Ref successor;
    };
    // The interval of one coding step.
    struct Interval {
        uint32_t low;
        uint32_t high;
        uint32_t scale;
    };

    // ---- heap fields --------------------------------------------------------
    uint32_t SymbolCount(Ref c) const { return LoadLE<uint16_t>(m_base + c); }
    void SetSymbolCount(Ref c, uint32_t n) { StoreLE<uint16_t>(m_base + c, uint16_t(n)); }
    uint32_t TotalFreq(Ref c) const { return LoadLE<uint16_t>(m_base + c + 2); }
    void SetTotalFreq(Ref c, uint32_t f) { StoreLE<uint16_t>(m_base + c + 2, uint16_t(f)); }
    Ref States(Ref c) const { return LoadLE<uint32_t>(m_base + c + 4); }
    void SetStates(Ref c, Ref s) { StoreLE<uint32_t>(m_base + c + 4, s); }
    Ref Suffix(Ref c) const { return LoadLE<uint32_t>(m_base + c + 8); }
    void SetSuffix(Ref c, Ref s) { StoreLE<uint32_t>(m_base + c + 8, s); }
    static Ref OnlyState(Ref c) { return c + 2; }

    uint32_t Symbol(Ref s) const { return m_base[s]; }
    void SetSymbol(Ref s, uint32_t v) { m_base[s] = uint8_t(v); }
    uint32_t Freq(Ref s) const { return m_base[s + 1]; }
    void SetFreq(Ref s, uint32_t f) { m_base[s + 1] = uint8_t(f); }
    Ref Successor(Ref s) const { return LoadLE<uint32_t>(m_base + s + 2); }
    void SetSuccessor(Ref s, Ref c) { StoreLE<uint32_t>(m_base + s + 2, c); }
    State LoadState(Ref s) const { return {m_base[s], m_base[s + 1], Successor(s)}; }
    void StoreState(Ref s, const State& v) {
        m_base[s] = v.symbol;
        m_base[s + 1] = v.freq;
        SetSuccessor(s, v.successor);
    }
    void CopyState(Ref to, Ref from) { std::memmove(m_base + to, m_base + from, kStateSize); }
    void SwapStates(Ref a, Ref b) {
        const State t = LoadState(a);
        CopyState(a, b);
        StoreState(b, t);
    }
    // The state of symbol in context c (more than one symbol); 0, and the
    // model broken, when it is not there.
    Ref FindState(Ref c, uint32_t symbol);

    // ---- model upkeep (QDBPpmdModel.cpp) ------------------------------------
    void RestartModel();
    void ClearMask();
    void Rescale(Ref c);
    // Adds the found byte to the model; false when the memory is used up (or
    // the model is broken), and UpdateModel then starts the model again.
    bool GrowModel();
    void UpdateModel();
    bool CreateSuccessors(uint32_t skip, Ref suffixState);
    // After a byte was found: move up to its successor or update the model.
    void AfterSymbol();
    // After an escape: the next shorter context that still has symbols left;
    // false below the order-0 context (or, with the model marked broken, after
    // more steps than the order allows).
    bool StepDown();

    // ---- coding steps (QDBPpmdModelCoding.cpp) ------------------------------
    uint16_t* BinaryEstimate(Ref c);
    Interval TakeFirstState(Ref c, Ref s, uint32_t scale);
    void RaiseState(Ref c, Ref s);
    void EscapeAll(Ref c);
    SeeContext* EscapeEstimate(Ref c, uint32_t unmasked, uint32_t& escapeFreq);
    void RaiseMaskedState(Ref c, Ref s);
    Interval EncodeFirst(int symbol);
    Interval EncodeBinary(int symbol);
    Interval EncodeMasked(int symbol);
    bool DecodeFirst(TQDBPpmdRangeDecoder& decoder);
    bool DecodeBinary(TQDBPpmdRangeDecoder& decoder);
    bool DecodeMasked(TQDBPpmdRangeDecoder& decoder);

    TQDBPpmdAllocator m_alloc;
    uint8_t* m_heap = nullptr;
    uint8_t* m_base = nullptr;
    uint32_t m_memoryBytes = 0;
    int m_maxOrder = 0;

    Ref m_minContext = 0;  // where the search for the next byte begins or stands
    Ref m_medContext = 0;  // where the search for the current byte began
    Ref m_maxContext = 0;  // the longest context, possibly still being built
    Ref m_foundState = 0;  // the state of the byte just found; 0 after an escape
    uint32_t m_numMasked = 0;
    uint32_t m_initEsc = 0;
    int m_orderFall = 0;
    int m_steps = 0;  // suffix steps taken for the current symbol
    uint8_t m_escCount = 0;
    uint8_t m_prevSuccess = 0;
    bool m_broken = false;
    std::array<uint8_t, 256> m_charMask{};
    std::array<std::array<uint16_t, 16>, 128> m_binSumm{};
    std::array<std::array<SeeContext, 8>, 44> m_see{};
};

}  // namespace qdb

// TQDBPpmdModel coding steps: one byte coded or decoded through the current
// context and, after escapes, its suffixes.
//
// Three kinds of step, each with the same model change on both sides:
//  - first context with several symbols: the symbols' frequencies over the
//    context's total, the escape owning what the symbols leave;
//  - first context with one symbol: a binary choice in 2^14, its probability
//    from m_binSumm, which adapts after every use;
//  - a suffix after escapes: only the symbols not yet excluded, with the
//    escape frequency from a secondary estimate (SeeContext) chosen by the
//    context's shape.
// The decoder checks every count against its scale: a sound stream never
// yields a count outside the interval, so one that does is damage.
#include <array>

#include "store/QDBPpmdModel.h"

namespace qdb {

namespace {

// The escape estimate row of a suffix with n unmasked symbols: n itself up to
// 4, then in widening steps, 43 rows in all.
constexpr std::array<uint8_t, 256> kUnmaskedRow = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        t[size_t(i)] = uint8_t(i < 4    ? i
                               : i < 12 ? 4 + (i - 4) / 2
                               : i < 44 ? 8 + (i - 12) / 4
                                        : 16 + (i - 44) / 8);
    }
    return t;
}();

// The column group of a binary context by its suffix's symbol count.
constexpr std::array<uint8_t, 256> kSuffixColumn = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[size_t(i)] = uint8_t(i < 6 ? 2 * i : i < 50 ? 12 : 14);
    return t;
}();

// The initial escape of a context that grows from one symbol, by the binary
// estimate that failed.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

constexpr uint32_t kBinaryInterval = 128;
constexpr uint32_t kMaxBinaryFreq = 128;

uint32_t BinaryMean(uint32_t estimate) {
    return (estimate + 32) >> 7;
}

}  // namespace

uint16_t* TQDBPpmdModel::BinaryEstimate(Ref c) {
    const uint32_t freq = Freq(OnlyState(c));
    const uint32_t suffixCount = SymbolCount(Suffix(c));
    if (freq == 0 || freq > kMaxBinaryFreq || suffixCount == 0 || suffixCount > 256) {
        m_broken = true;
        return nullptr;
    }
    return &m_binSumm[freq - 1][m_prevSuccess + kSuffixColumn[suffixCount - 1]];
}

TQDBPpmdModel::Interval TQDBPpmdModel::TakeFirstState(Ref c, Ref s, uint32_t scale) {
    const uint32_t freq = Freq(s);
    m_prevSuccess = 2 * freq > scale ? 1 : 0;
    m_foundState = s;
    SetFreq(s, freq + 4);
    SetTotalFreq(c, TotalFreq(c) + 4);
    if (Freq(s) > kMaxFreq) Rescale(c);
    return {0, freq, scale};
}

void TQDBPpmdModel::RaiseState(Ref c, Ref s) {
    m_foundState = s;
    SetFreq(s, Freq(s) + 4);
    SetTotalFreq(c, TotalFreq(c) + 4);
    if (Freq(s) > Freq(s - kStateSize)) {
        SwapStates(s, s - kStateSize);
        m_foundState = s - kStateSize;
        if (Freq(m_foundState) > kMaxFreq) Rescale(c);
    }
}

void TQDBPpmdModel::EscapeAll(Ref c) {
    const uint32_t count = SymbolCount(c);
    const uint8_t* p = m_base + States(c);
    uint8_t* const mask = m_charMask.data();
    const uint8_t esc = m_escCount;
    for (uint32_t i = 0; i < count; ++i, p += kStateSize) mask[p[0]] = esc;
    m_numMasked = count;
    m_foundState = 0;
}

TQDBPpmdModel::SeeContext* TQDBPpmdModel::EscapeEstimate(Ref c, uint32_t unmasked, uint32_t& escapeFreq) {
    const uint32_t count = SymbolCount(c);
    if (count == 256) {
        escapeFreq = 1;
        return &m_see[43][0];
    }
    const int suffixCount = int(SymbolCount(Suffix(c)));
    const uint32_t column = (int(unmasked) < suffixCount - int(count) ? 1 : 0) +
                            2 * (TotalFreq(c) < 11 * count ? 1 : 0) + 4 * (m_numMasked > unmasked ? 1 : 0);
    SeeContext* see = &m_see[kUnmaskedRow[unmasked - 1]][column];
    escapeFreq = see->Mean();
    return see;
}

void TQDBPpmdModel::RaiseMaskedState(Ref c, Ref s) {
    m_foundState = s;
    SetFreq(s, Freq(s) + 4);
    SetTotalFreq(c, TotalFreq(c) + 4);
    if (Freq(s) > kMaxFreq) Rescale(c);
    ++m_escCount;
}

// ---- encoding ---------------------------------------------------------------

TQDBPpmdModel::Interval TQDBPpmdModel::EncodeFirst(int symbol) {
    const Ref c = m_minContext;
    const uint32_t scale = TotalFreq(c);
    const Ref states = States(c);
    if (int(Symbol(states)) == symbol) return TakeFirstState(c, states, scale);
    m_prevSuccess = 0;
    const uint8_t* const first = m_base + states;
    const uint8_t* const end = first + SymbolCount(c) * kStateSize;
    uint32_t low = first[1];
    for (const uint8_t* p = first + kStateSize; p != end; p += kStateSize) {
        if (int(p[0]) == symbol) {
            const Interval found{low, low + p[1], scale};
            RaiseState(c, Ref(p - m_base));
            return found;
        }
        low += p[1];
    }
    EscapeAll(c);
    return {low, scale, scale};
}

TQDBPpmdModel::Interval TQDBPpmdModel::EncodeBinary(int symbol) {
    const Ref s = OnlyState(m_minContext);
    uint16_t* estimate = BinaryEstimate(m_minContext);
    if (!estimate) return {0, 1, kBinaryScale};
    const uint32_t e = *estimate;
    if (int(Symbol(s)) == symbol) {
        m_foundState = s;
        SetFreq(s, Freq(s) + (Freq(s) < kMaxBinaryFreq ? 1 : 0));
        *estimate = uint16_t(e + kBinaryInterval - BinaryMean(e));
        m_prevSuccess = 1;
        return {0, e, kBinaryScale};
    }
    *estimate = uint16_t(e - BinaryMean(e));
    m_initEsc = kExpEscape[*estimate >> 10];
    m_numMasked = 1;
    m_charMask[Symbol(s)] = m_escCount;
    m_prevSuccess = 0;
    m_foundState = 0;
    return {e, kBinaryScale, kBinaryScale};
}

TQDBPpmdModel::Interval TQDBPpmdModel::EncodeMasked(int symbol) {
    const Ref c = m_minContext;
    const uint32_t count = SymbolCount(c);
    if (m_numMasked >= count) {
        m_broken = true;
        return {0, 1, 1};
    }
    const uint32_t unmasked = count - m_numMasked;
    uint32_t escapeFreq = 0;
    SeeContext* see = EscapeEstimate(c, unmasked, escapeFreq);
    // Locals, not members, in the scan: stores through the heap's byte
    // pointer would otherwise make the compiler reload every member.
    const uint8_t* const first = m_base + States(c);
    const uint8_t* const end = first + count * kStateSize;
    uint8_t* const mask = m_charMask.data();
    const uint8_t esc = m_escCount;
    uint32_t total = 0;
    uint32_t left = unmasked;
    for (const uint8_t* p = first;; p += kStateSize) {
        if (p == end) {
            m_broken = true;
            return {0, 1, 1};
        }
        if (mask[p[0]] == esc) continue;
        total += p[1];
        if (int(p[0]) == symbol) {
            const uint32_t low = total - p[1];
            const uint32_t high = total;
            for (const uint8_t* t = p + kStateSize; --left > 0; t += kStateSize) {
                while (t != end && mask[t[0]] == esc) t += kStateSize;
                if (t == end) {
                    m_broken = true;
                    return {0, 1, 1};
                }
                total += t[1];
            }
            see->Update();
            RaiseMaskedState(c, Ref(p - m_base));
            return {low, high, escapeFreq + total};
        }
        mask[p[0]] = esc;
        if (--left == 0) break;
    }
    const uint32_t scale = escapeFreq + total;
    see->summ = uint16_t(see->summ + scale);
    m_numMasked = count;
    return {total, scale, scale};
}

void TQDBPpmdModel::EncodeSymbol(int symbol, TQDBPpmdRangeEncoder& encoder) {
    if (m_broken) return;
    m_steps = 0;
    const uint32_t count = SymbolCount(m_minContext);
    if (count == 0) {
        m_broken = true;
        return;
    }
    if (count != 1) {
        const Interval i = EncodeFirst(symbol);
        encoder.Encode(i.low, i.high, i.scale);
    } else {
        const Interval i = EncodeBinary(symbol);
        if (m_broken) return;
        encoder.EncodeShifted(i.low, i.high, kBinaryShift);
    }
    while (m_foundState == 0) {
        encoder.Normalize();
        if (!StepDown()) return;  // below the order-0 context: the end
        const Interval i = EncodeMasked(symbol);
        if (m_broken) return;
        encoder.Encode(i.low, i.high, i.scale);
    }
    AfterSymbol();
    encoder.Normalize();
}

// ---- decoding ---------------------------------------------------------------

bool TQDBPpmdModel::DecodeFirst(TQDBPpmdRangeDecoder& decoder) {
    const Ref c = m_minContext;
    const uint32_t scale = TotalFreq(c);
    const uint32_t target = decoder.Count(scale);
    if (target >= scale) return false;
    const Ref states = States(c);
    uint32_t high = Freq(states);
    if (target < high) {
        const Interval i = TakeFirstState(c, states, scale);
        decoder.Remove(i.low, i.high);
        return true;
    }
    m_prevSuccess = 0;
    const uint8_t* const first = m_base + states;
    const uint8_t* const end = first + SymbolCount(c) * kStateSize;
    for (const uint8_t* p = first + kStateSize; p != end; p += kStateSize) {
        high += p[1];
        if (target < high) {
            decoder.Remove(high - p[1], high);
            RaiseState(c, Ref(p - m_base));
            return true;
        }
    }
    decoder.Remove(high, scale);
    EscapeAll(c);
    return true;
}

bool TQDBPpmdModel::DecodeBinary(TQDBPpmdRangeDecoder& decoder) {
    const Ref s = OnlyState(m_minContext);
    uint16_t* estimate = BinaryEstimate(m_minContext);
    if (!estimate) return false;
    const uint32_t e = *estimate;
    const uint32_t target = decoder.CountShifted(kBinaryShift);
    if (target >= kBinaryScale) return false;
    if (target < e) {
        decoder.Remove(0, e);
        m_foundState = s;
        SetFreq(s, Freq(s) + (Freq(s) < kMaxBinaryFreq ? 1 : 0));
        *estimate = uint16_t(e + kBinaryInterval - BinaryMean(e));
        m_prevSuccess = 1;
        return true;
    }
    decoder.Remove(e, kBinaryScale);
    *estimate = uint16_t(e - BinaryMean(e));
    m_initEsc = kExpEscape[*estimate >> 10];
    m_numMasked = 1;
    m_charMask[Symbol(s)] = m_escCount;
    m_prevSuccess = 0;
    m_foundState = 0;
    return true;
}

bool TQDBPpmdModel::DecodeMasked(TQDBPpmdRangeDecoder& decoder) {
    const Ref c = m_minContext;
    const uint32_t count = SymbolCount(c);
    if (m_numMasked >= count) {
        m_broken = true;
        return false;
    }
    const uint32_t unmasked = count - m_numMasked;
    uint32_t escapeFreq = 0;
    SeeContext* see = EscapeEstimate(c, unmasked, escapeFreq);
    std::array<Ref, 256> candidates;
    uint32_t found = 0;
    uint32_t total = 0;
    {
        const uint8_t* const first = m_base + States(c);
        const uint8_t* const end = first + count * kStateSize;
        const uint8_t* const mask = m_charMask.data();
        const uint8_t esc = m_escCount;
        for (const uint8_t* p = first; found < unmasked; p += kStateSize) {
            if (p == end) {
                m_broken = true;
                return false;
            }
            if (mask[p[0]] == esc) continue;
            total += p[1];
            candidates[found++] = Ref(p - m_base);
        }
    }
    const uint32_t scale = escapeFreq + total;
    const uint32_t target = decoder.Count(scale);
    if (target >= scale) return false;
    if (target < total) {
        uint32_t k = 0;
        uint32_t high = Freq(candidates[0]);
        while (high <= target) high += Freq(candidates[++k]);
        decoder.Remove(high - Freq(candidates[k]), high);
        see->Update();
        RaiseMaskedState(c, candidates[k]);
        return true;
    }
    decoder.Remove(total, scale);
    for (uint32_t k = 0; k < found; ++k) m_charMask[Symbol(candidates[k])] = m_escCount;
    see->summ = uint16_t(see->summ + scale);
    m_numMasked = count;
    return true;
}

int TQDBPpmdModel::DecodeSymbol(TQDBPpmdRangeDecoder& decoder) {
    if (m_broken) return kDamaged;
    m_steps = 0;
    const uint32_t count = SymbolCount(m_minContext);
    if (count == 0) {
        m_broken = true;
        return kDamaged;
    }
    const bool ok = count != 1 ? DecodeFirst(decoder) : DecodeBinary(decoder);
    if (!ok || m_broken) return kDamaged;
    while (m_foundState == 0) {
        decoder.Normalize();
        if (decoder.Overrun()) return kDamaged;
        if (!StepDown()) return m_broken ? kDamaged : kEndOfStream;
        if (!DecodeMasked(decoder) || m_broken) return kDamaged;
    }
    const int symbol = int(Symbol(m_foundState));
    AfterSymbol();
    decoder.Normalize();
    if (decoder.Overrun() || m_broken) return kDamaged;
    return symbol;
}

}  // namespace qdb

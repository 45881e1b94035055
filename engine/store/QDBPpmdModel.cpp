// TQDBPpmdModel upkeep: the fresh model, frequency rescaling, and the update
// after each byte that adds the byte to the contexts it escaped from and
// builds the successor contexts.
//
// Invariants between bytes (a sound model):
//  1. every symbol of a context is also in its suffix; the order-0 context
//     holds all 256 symbols and is the only context without a suffix;
//  2. the states of a context are kept roughly by falling frequency: a state
//     moves ahead of its neighbour when it passes it;
//  3. m_orderFall counts how far the current context lies below the longest
//     one the model is building; 0 means the search starts at full order;
//  4. m_charMask[s] == m_escCount marks s as excluded in the current search;
//     m_escCount only grows, and when it wraps every mark is cleared.
#include "store/QDBPpmdModel.h"

namespace qdb {

namespace {

// Initial escape estimates of the binary contexts, by the suffix's size.
constexpr uint16_t kInitBinaryEscape[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545, 0x63D1, 0x5D9D,
                                            0x64A1, 0x5ABC, 0x6632, 0x6051, 0x68F6, 0x549B, 0x6BCA, 0x3AB0};
constexpr int kSeeRows = 43;  // row 43 is the fixed estimate of a full order-0 context
constexpr uint32_t kSeePeriodBits = 7;

}  // namespace

void TQDBPpmdModel::SeeContext::Init(uint32_t value) {
    shift = kSeePeriodBits - 4;
    summ = uint16_t(value << shift);
    count = 3;
}

uint32_t TQDBPpmdModel::SeeContext::Mean() {
    uint32_t mean = uint32_t(summ >> shift);
    summ = uint16_t(summ - mean);
    mean &= 0x3FF;
    return mean + (mean == 0);
}

void TQDBPpmdModel::SeeContext::Update() {
    if (shift < kSeePeriodBits && --count == 0) {
        summ = uint16_t(summ + summ);
        count = uint8_t(3u << shift);
        ++shift;
    }
}

void TQDBPpmdModel::Start(uint8_t* heap, uint32_t memoryBytes, int order) {
    m_heap = heap;
    m_memoryBytes = memoryBytes;
    m_maxOrder = order;
    m_initEsc = 0;
    m_numMasked = 0;
    m_broken = false;
    RestartModel();
}

void TQDBPpmdModel::RestartModel() {
    m_alloc.Restart(m_heap, m_memoryBytes);
    m_base = m_alloc.Base();
    std::memset(m_base, 0, TQDBPpmdAllocator::kUnitSize);  // what reference 0 reads as

    // The order-0 context with every byte once, then a chain of one-symbol
    // contexts for the byte 0 up to the longest order, the last one empty.
    const Ref root = m_alloc.AllocContext();
    SetSuffix(root, 0);
    SetSymbolCount(root, 256);
    SetTotalFreq(root, 257);
    const Ref states = m_alloc.AllocUnits(256 / 2);
    SetStates(root, states);
    for (uint32_t i = 0; i < 256; ++i) StoreState(states + i * kStateSize, {uint8_t(i), 1, 0});
    m_prevSuccess = 0;
    m_orderFall = 1;
    Ref context = root;
    Ref state = states;
    for (int order = 1;; ++order) {
        const Ref next = m_alloc.AllocContext();
        SetSymbolCount(next, 1);
        SetSuffix(next, context);
        SetSuccessor(state, next);
        context = next;
        if (order == m_maxOrder) break;
        state = OnlyState(next);
        SetSymbol(state, 0);
        SetFreq(state, 1);
    }
    m_maxContext = context;
    SetSymbolCount(m_maxContext, 0);
    m_minContext = m_medContext = Suffix(m_maxContext);
    m_foundState = 0;

    for (uint32_t i = 0; i < m_binSumm.size(); ++i) {
        for (uint32_t k = 0; k < m_binSumm[i].size(); ++k) {
            m_binSumm[i][k] = uint16_t(kBinaryScale - kInitBinaryEscape[k] / (i + 2));
        }
    }
    for (int i = 0; i < kSeeRows; ++i) {
        for (SeeContext& see : m_see[size_t(i)]) see.Init(uint32_t(4 * i + 10));
    }
    m_see[kSeeRows].fill(SeeContext{});
    m_see[kSeeRows][0].shift = kSeePeriodBits;  // never adapts
    m_charMask.fill(0);
    m_escCount = 1;
}

void TQDBPpmdModel::ClearMask() {
    m_escCount = 1;
    m_charMask.fill(0);
}

TQDBPpmdModel::Ref TQDBPpmdModel::FindState(Ref c, uint32_t symbol) {
    const uint8_t* const first = m_base + States(c);
    const uint8_t* const end = first + SymbolCount(c) * kStateSize;
    for (const uint8_t* p = first; p != end; p += kStateSize) {
        if (p[0] == symbol) return Ref(p - m_base);
    }
    m_broken = true;
    return 0;
}

// Halves the frequencies of context c (after its found state passed the
// limit), moves the found state to the front, keeps the order by frequency,
// drops states that fall to 0 (at full order only) and gives back the units
// they used. m_foundState becomes the first state.
void TQDBPpmdModel::Rescale(Ref c) {
    const uint32_t oldCount = SymbolCount(c);
    const Ref first = States(c);
    for (Ref s = m_foundState; s != first; s -= kStateSize) SwapStates(s, s - kStateSize);
    SetFreq(first, Freq(first) + 4);
    SetTotalFreq(c, TotalFreq(c) + 4);
    int32_t escapeFreq = int32_t(TotalFreq(c)) - int32_t(Freq(first));
    const uint32_t adder = m_orderFall != 0 ? 1 : 0;
    SetFreq(first, (Freq(first) + adder) >> 1);
    uint32_t total = Freq(first);
    Ref s = first;
    for (uint32_t i = 1; i < oldCount; ++i) {
        s += kStateSize;
        escapeFreq -= int32_t(Freq(s));
        SetFreq(s, (Freq(s) + adder) >> 1);
        total += Freq(s);
        if (Freq(s) > Freq(s - kStateSize)) {
            // Insertion: the state moves ahead of every lower neighbour.
            const State moving = LoadState(s);
            Ref at = s;
            do {
                CopyState(at, at - kStateSize);
                at -= kStateSize;
            } while (at != first && moving.freq > Freq(at - kStateSize));
            StoreState(at, moving);
        }
    }
    SetTotalFreq(c, total);
    if (Freq(s) == 0) {
        // The first state never falls to 0, so the walk back stops there.
        uint32_t zeros = 0;
        do {
            ++zeros;
            s -= kStateSize;
        } while (Freq(s) == 0);
        escapeFreq += int32_t(zeros);
        SetSymbolCount(c, oldCount - zeros);
        if (oldCount - zeros == 1) {
            State only = LoadState(first);
            do {
                only.freq = uint8_t(only.freq - (only.freq >> 1));
                escapeFreq >>= 1;
            } while (escapeFreq > 1);
            m_alloc.FreeUnits(first, (oldCount + 1) >> 1);
            m_foundState = OnlyState(c);
            StoreState(m_foundState, only);
            return;
        }
    }
    escapeFreq -= escapeFreq >> 1;
    SetTotalFreq(c, TotalFreq(c) + uint32_t(escapeFreq));
    const uint32_t oldUnits = (oldCount + 1) >> 1;
    const uint32_t newUnits = (SymbolCount(c) + 1) >> 1;
    if (oldUnits != newUnits) SetStates(c, m_alloc.ShrinkUnits(first, oldUnits, newUnits));
    m_foundState = States(c);
}

// Gives the contexts between the found state's context and the context
// waiting for it their successor contexts for the found symbol (one new
// one-symbol context per level), copying the found symbol's state with a
// frequency inherited from the shorter context. skip 0: the found state
// itself needs one too; 1: only the levels below m_minContext; 2: start one
// level further down. suffixState, when
// not 0, is the found symbol's state in the suffix of m_minContext. False when
// the memory is used up (or the model is broken).
bool TQDBPpmdModel::CreateSuccessors(uint32_t skip, Ref suffixState) {
    constexpr int kMaxPending = 2 * kMaxOrder;
    std::array<Ref, kMaxPending> pending;
    int count = 0;
    Ref c = m_minContext;
    const Ref upBranch = Successor(m_foundState);
    const uint32_t symbol = Symbol(m_foundState);
    Ref s = 0;
    bool walk = true;
    if (skip == 0) {
        pending[count++] = m_foundState;
        if (Suffix(c) == 0) walk = false;
    } else if (skip == 2) {
        c = Suffix(c);
    }
    if (walk) {
        bool haveState = false;
        if (suffixState != 0) {
            s = suffixState;
            c = Suffix(c);
            haveState = true;
        }
        do {
            if (!haveState) {
                c = Suffix(c);
                s = SymbolCount(c) != 1 ? FindState(c, symbol) : OnlyState(c);
                if (s == 0) return false;  // broken model, already marked
            }
            haveState = false;
            if (Successor(s) != upBranch) {
                c = Successor(s);
                break;
            }
            if (count == kMaxPending) {
                m_broken = true;
                return false;
            }
            pending[count++] = s;
        } while (Suffix(c) != 0);
    }

    // The frequency the new contexts' only state starts with.
    const Ref up = OnlyState(upBranch);
    if (SymbolCount(c) != 1) {
        const Ref found = FindState(c, Symbol(up));
        if (found == 0) return false;
        const uint32_t cf = Freq(found) - 1;
        const uint32_t s0 = TotalFreq(c) - SymbolCount(c) - cf;
        uint32_t freq;
        if (2 * cf <= s0) {
            freq = 1 + (5 * cf > s0 ? 1 : 0);
        } else if (s0 == 0) {
            m_broken = true;
            return false;
        } else {
            freq = 1 + (2 * cf + 3 * s0 - 1) / (2 * s0);
        }
        SetFreq(up, freq);
    } else {
        SetFreq(up, Freq(OnlyState(c)));
    }
    while (count > 0) {
        const Ref next = m_alloc.AllocContext();
        if (next == 0) return false;
        SetSymbolCount(next, 1);
        SetSuffix(next, c);
        SetSuccessor(pending[size_t(--count)], next);
        CopyState(OnlyState(next), up);
        c = next;
    }
    if (m_orderFall == 0) {
        SetSymbolCount(upBranch, 1);
        SetSuffix(upBranch, c);
    }
    return true;
}

bool TQDBPpmdModel::GrowModel() {
    const State found = LoadState(m_foundState);
    Ref suffixState = 0;
    uint32_t skip = 0;

    // The found symbol gains a little in the suffix too.
    const Ref suffix = Suffix(m_minContext);
    if (found.freq < kMaxFreq / 4 && suffix != 0) {
        if (SymbolCount(suffix) != 1) {
            suffixState = States(suffix);
            if (Symbol(suffixState) != found.symbol) {
                suffixState = FindState(suffix, found.symbol);
                if (suffixState == 0) return false;
                if (Freq(suffixState) >= Freq(suffixState - kStateSize)) {
                    SwapStates(suffixState, suffixState - kStateSize);
                    suffixState -= kStateSize;
                }
            }
            if (Freq(suffixState) < kMaxFreq * 7 / 8) {
                SetFreq(suffixState, Freq(suffixState) + 2);
                SetTotalFreq(suffix, TotalFreq(suffix) + 2);
            }
        } else {
            suffixState = OnlyState(suffix);
            SetFreq(suffixState, Freq(suffixState) + (Freq(suffixState) < 32 ? 1 : 0));
        }
    }

    Ref successor;
    if (m_orderFall == 0) {
        if (!CreateSuccessors(2, 0)) return false;
        m_minContext = m_medContext = found.successor;
        return true;
    } else if (--m_orderFall == 0) {
        successor = found.successor;
        skip = 1;
    } else {
        successor = m_alloc.AllocContext();
        if (successor == 0) return false;
        SetSymbolCount(successor, 0);
    }
    if (SymbolCount(m_maxContext) == 0) {
        SetSymbol(OnlyState(m_maxContext), found.symbol);
        SetSuccessor(OnlyState(m_maxContext), successor);
    }

    // Add the symbol to every context the search escaped from.
    const uint32_t ns = SymbolCount(m_minContext);
    const uint32_t s0 = TotalFreq(m_minContext) - ns - (found.freq - 1u);
    for (Ref c = m_medContext; c != m_minContext; c = Suffix(c)) {
        const uint32_t ns1 = SymbolCount(c);
        if (ns1 != 1) {
            if (c == 0 || ns1 == 0 || ns1 >= 256) {
                m_broken = true;
                return false;
            }
            if ((ns1 & 1) == 0) {
                const Ref grown = m_alloc.ExpandUnits(States(c), ns1 >> 1);
                SetStates(c, grown);
                if (grown == 0) return false;
            }
            const uint32_t total = TotalFreq(c);
            SetTotalFreq(c, total + (2 * ns1 < ns ? 1 : 0) +
                                2 * ((4 * ns1 <= ns ? 1 : 0) & (total <= 8 * ns1 ? 1 : 0)));
        } else {
            const Ref states = m_alloc.AllocUnits(1);
            if (states == 0) return false;
            CopyState(states, OnlyState(c));
            SetStates(c, states);
            const uint32_t freq = Freq(states);
            SetFreq(states, freq < kMaxFreq / 4 - 1 ? freq * 2 : kMaxFreq - 4);
            SetTotalFreq(c, Freq(states) + m_initEsc + (ns > 3 ? 1 : 0));
        }
        uint32_t cf = 2 * uint32_t(found.freq) * (TotalFreq(c) + 6);
        const uint32_t sf = s0 + TotalFreq(c);
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
            SetTotalFreq(c, TotalFreq(c) + 3);
        } else {
            cf = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
            SetTotalFreq(c, TotalFreq(c) + cf);
        }
        const Ref added = States(c) + ns1 * kStateSize;
        StoreState(added, {found.symbol, uint8_t(cf), successor});
        SetSymbolCount(c, ns1 + 1);
    }

    if (found.successor != 0) {
        if (SymbolCount(found.successor) == 0 && !CreateSuccessors(skip, suffixState)) return false;
        m_minContext = Successor(m_foundState);
    } else {
        SetSuccessor(m_foundState, successor);
        ++m_orderFall;
    }
    m_medContext = m_minContext;
    m_maxContext = successor;
    return true;
}

void TQDBPpmdModel::UpdateModel() {
    if (!GrowModel()) {
        // Out of memory: both sides start the model again at this byte.
        RestartModel();
        m_escCount = 0;
    }
}

void TQDBPpmdModel::AfterSymbol() {
    const Ref next = Successor(m_foundState);
    if (m_orderFall == 0 && SymbolCount(next) != 0) {
        m_minContext = m_medContext = next;
        return;
    }
    UpdateModel();
    if (m_escCount == 0) ClearMask();
}

bool TQDBPpmdModel::StepDown() {
    do {
        // One symbol never walks further than from the longest context down
        // past the order-0 one.
        if (++m_steps > m_maxOrder + 1) {
            m_broken = true;
            return false;
        }
        ++m_orderFall;
        m_minContext = Suffix(m_minContext);
        if (m_minContext == 0) return false;
    } while (SymbolCount(m_minContext) == m_numMasked);
    return true;
}

}  // namespace qdb

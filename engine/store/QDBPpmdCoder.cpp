// PpmdCompress / PpmdDecompress over TQDBPpmdModel, and the per-thread model
// that they share while a lease holds it.
#include "store/QDBPpmdCoder.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "store/QDBByteIO.h"
#include "store/QDBPpmdModel.h"

namespace qdb {

namespace detail {

// One thread's model and heap. The mutex is taken by the thread's own calls
// for their whole run and by lease changes, which may come from another
// thread when a stream is closed there.
class PpmdThreadModel {
public:
    std::mutex mutex;
    int leases = 0;
    TQDBPpmdModel model;

    // A heap of at least bytes, kept from earlier calls when large enough;
    // nullptr when the memory cannot be had. Caller holds the mutex.
    uint8_t* Heap(size_t bytes) {
        if (m_heapBytes >= bytes) return m_heap.get();
        Release();
        m_heap.reset(new (std::nothrow) uint8_t[bytes]);
        if (m_heap) m_heapBytes = bytes;
        return m_heap.get();
    }
    void Release() {
        m_heap.reset();
        m_heapBytes = 0;
    }
    size_t HeapBytes() const { return m_heapBytes; }

private:
    std::unique_ptr<uint8_t[]> m_heap;
    size_t m_heapBytes = 0;
};

}  // namespace detail

namespace {

constexpr uint32_t kVariantG = 0x6000;

// Model order and memory (MiB) of modes 1..9.
constexpr TQDBPpmdSettings kModes[9] = {{2, 2},  {3, 3},   {4, 7},    {5, 16},  {7, 22},
                                        {8, 25}, {10, 40}, {13, 100}, {16, 100}};

std::shared_ptr<detail::PpmdThreadModel>& ThisThreadModel() {
    thread_local std::shared_ptr<detail::PpmdThreadModel> model = std::make_shared<detail::PpmdThreadModel>();
    return model;
}

uint32_t MemoryBytes(const TQDBPpmdSettings& s) {
    return uint32_t(s.MemoryMB) << 20;
}

}  // namespace

std::optional<TQDBPpmdSettings> PpmdModeSettings(uint8_t mode) {
    if (mode < 1 || mode > 9) return std::nullopt;
    return kModes[mode - 1];
}

uint32_t PpmdHeaderWord(const TQDBPpmdSettings& s) {
    return uint32_t(s.Order - 1) | (uint32_t(s.MemoryMB - 1) << 4) | kVariantG;
}

std::optional<TQDBPpmdSettings> PpmdParseHeaderWord(uint32_t word) {
    if ((word & 0xFFFFF000u) != kVariantG) return std::nullopt;
    TQDBPpmdSettings s;
    s.Order = int(word & 0xF) + 1;             // at most 16
    s.MemoryMB = int((word >> 4) & 0xFF) + 1;  // at most 256
    if (s.Order < TQDBPpmdModel::kMinOrder) return std::nullopt;
    return s;
}

TQDBPpmdModelLease::TQDBPpmdModelLease() : m_model(ThisThreadModel()) {
    std::lock_guard<std::mutex> lock(m_model->mutex);
    ++m_model->leases;
}

TQDBPpmdModelLease::~TQDBPpmdModelLease() {
    std::lock_guard<std::mutex> lock(m_model->mutex);
    if (--m_model->leases == 0) m_model->Release();
}

size_t TQDBPpmdModelLease::ThreadHeapBytes() {
    detail::PpmdThreadModel& m = *ThisThreadModel();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.HeapBytes();
}

namespace {

// Runs work(model) on the calling thread's model with a heap for the
// settings, the model started for them, under a lease of its own; false when
// the heap cannot be had or memory runs out on the way, else what work
// returns.
template <typename Work>
bool WithThreadModel(const TQDBPpmdSettings& settings, Work work) {
    TQDBPpmdModelLease lease;
    detail::PpmdThreadModel& thread = *ThisThreadModel();
    std::lock_guard<std::mutex> lock(thread.mutex);
    try {
        uint8_t* heap = thread.Heap(TQDBPpmdAllocator::HeapBytes(MemoryBytes(settings)));
        if (!heap) return false;
        thread.model.Start(heap, MemoryBytes(settings), settings.Order);
        return work(thread.model);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

bool PpmdCompress(uint8_t mode, const uint8_t* input, size_t inputLen, std::vector<uint8_t>& output) {
    const std::optional<TQDBPpmdSettings> settings = PpmdModeSettings(mode);
    if (!settings || inputLen == 0 || input == nullptr) return false;
    return WithThreadModel(*settings, [&](TQDBPpmdModel& model) {
        output.clear();
        output.reserve(inputLen / 3 + 64);
        output.resize(4);
        StoreLE<uint32_t>(output.data(), PpmdHeaderWord(*settings));
        TQDBPpmdRangeEncoder encoder(output);
        for (size_t i = 0; i < inputLen; ++i) {
            model.EncodeSymbol(input[i], encoder);
            if (model.Broken()) return false;
        }
        model.EncodeSymbol(TQDBPpmdModel::kEndOfStream, encoder);
        encoder.Flush();
        return !model.Broken() && !encoder.Failed();
    });
}

bool PpmdDecompress(const uint8_t* input, size_t inputLen, size_t initialRoom, size_t cap,
                    std::vector<uint8_t>& output) {
    if (input == nullptr || inputLen < 4) return false;
    const std::optional<TQDBPpmdSettings> settings = PpmdParseHeaderWord(LoadLE<uint32_t>(input));
    if (!settings) return false;
    return WithThreadModel(*settings, [&](TQDBPpmdModel& model) {
        output.clear();
        output.reserve(std::min(initialRoom, cap));
        TQDBPpmdRangeDecoder decoder(input + 4, inputLen - 4);
        for (;;) {
            const int symbol = model.DecodeSymbol(decoder);
            if (symbol == TQDBPpmdModel::kEndOfStream) break;
            if (symbol < 0 || output.size() >= cap) return false;
            output.push_back(uint8_t(symbol));
        }
        return !output.empty();
    });
}

}  // namespace qdb

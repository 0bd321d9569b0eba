/*
 * Bounds a guest call by epoch ticks, checking at each tick when the thread has a stop flag and
 * once at the deadline otherwise.
 */
#include "zemlar-workload/epoch_stop.hpp"

#include "wasm/engine.hpp"
#include "wasm/wasi/deadline.hpp"

namespace zemlar_workload {

void arm_ticks(wasm::Store& store, uint64_t ticks) {
    const wasm::wasi::StopFlag& stop = wasm::wasi::stop_flag();
    if (!stop) {
        store.set_epoch_deadline(ticks);
        store.epoch_deadline_callback(
            [](wasm::Store&) -> wasm::Result<wasm::EpochUpdate> { return wasm::EpochUpdate::stop(); });
        return;
    }
    // At epoch 100 with 5 ticks, last is 105; the callback renews one tick at a time until then.
    const uint64_t last = store.engine().epoch() + ticks;
    store.set_epoch_deadline(1);
    store.epoch_deadline_callback([stop, last](wasm::Store& s) -> wasm::Result<wasm::EpochUpdate> {
        if (stop->load(std::memory_order_acquire) || s.engine().epoch() >= last) return wasm::EpochUpdate::stop();
        return wasm::EpochUpdate::continue_for(1);
    });
}

} // namespace zemlar_workload

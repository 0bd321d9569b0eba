// Instantiation (replaying the plan in a store), handle tables, and calls in
// both directions: host -> guest export, guest -> lowered import.

#include "wasm/canon/internal.hpp"
#include "wasm/component/names.hpp"
#include "wasm/exec.hpp"
#include "wasm/instance.hpp"

#include <fmt/format.h>

namespace wasm::canon {

// --- handles ----------------------------------------------------------------------------------

InstanceState::~InstanceState() {
    // Host resources still owned by the guest are released with it.
    for (auto& h : handles) {
        // Dead slots, borrowed entries, guest-defined types and types without a destructor are
        // skipped, so what is left is host resources that this table owns. The entry is marked
        // dead before its destructor runs, so code reached from there no longer finds it through
        // handle().
        if (!h.live || !h.own || !h.type || h.type.data()->guest || !h.type.data()->dtor) continue;
        h.live = false;
        h.type.data()->dtor(*store, h.rep);
    }
}

// The limit counts live handles, not table length, so freed slots don't use it up. Freed indices
// are reused last in, first out: with the table at its starting size of 1, two adds give 1 and 2,
// and removing 1 makes the next add return 1 again.
Result<uint32_t> InstanceState::add_handle(HandleEntry e) {
    if (live_handles >= pre->max_handles)
        return err(fmt::format("the component instance holds too many handles (at most {})", pre->max_handles));
    e.live = true;
    ++live_handles;
    if (!free_handles.empty()) {
        uint32_t i = free_handles.back();
        free_handles.pop_back();
        handles[i] = std::move(e);
        return i;
    }
    handles.push_back(std::move(e));
    return uint32_t(handles.size() - 1);
}

// Index 0 is a reserved slot and never names a handle. Guest indices arrive as unsigned, so -1
// becomes 4294967295 and fails the range test. The returned pointer points into the vector, so it
// must not be kept across add_handle, which may reallocate it.
Result<HandleEntry*> InstanceState::handle(uint32_t index) {
    if (index == 0 || index >= handles.size() || !handles[index].live)
        return err(fmt::format("unknown handle index {}", index));
    return &handles[index];
}

// Moves the entry out and blanks its slot before the index goes on the free list. Neither type nor
// lends is checked here, so the caller must do that first, as the Drop case of resource_op does.
Result<HandleEntry> InstanceState::remove_handle(uint32_t index) {
    auto h = handle(index);
    if (!h) return std::unexpected(h.error());
    HandleEntry out = std::move(**h);
    handles[index] = HandleEntry{};
    free_handles.push_back(index);
    --live_handles;
    return out;
}

// Works on a type and rep alone, so it serves both a handle already taken out of the table and an
// owned value held by the host. For a guest type, guest_index is looked up in this instance's
// plan, so the type must come from the same component. A missing destructor counts as success.
Result<void> InstanceState::destroy(const ResourceType& type, uint32_t rep) {
    const ResourceTypeData* d = type.data();
    if (d->guest) {
        const auto& g = pre->guest_resources.at(d->guest_index);
        if (!g.dtor) return {};
        // The cast keeps the 32 bits as they are: rep 0xFFFFFFFF is passed as -1, and the guest
        // sees the same bits.
        Value arg = Value::i32(int32_t(rep));
        return wasm::invoke(*store, std::get<wasm::Func>(core_items[*g.dtor]).raw(), std::span(&arg, 1), {});
    }
    if (d->dtor) d->dtor(*store, rep);
    return {};
}

// --- calls ----------------------------------------------------------------------------------------

namespace {

std::unexpected<Error> cannot_enter() { return err("cannot enter component instance"); }

// Checks any area whose address the guest chose, for parameters as well as results, before load or
// store_val touches it.
Result<void> check_result_area(const AbiContext& cx, uint32_t ptr, const TypeNode& t) {
    if (!cx.memory) return err("the function needs a memory, and none was given");
    if (ptr % t.align != 0) return err("pointer not aligned");
    // The sum is taken in 64 bits so that it can't wrap: ptr 0xFFFFFFF8 with size 16 gives
    // 0x100000008, where 32 bits would give 8 and pass. An area that ends exactly at the memory
    // size is accepted.
    if (uint64_t(ptr) + t.size > cx.memory->size()) return err("pointer out of bounds of memory");
    return {};
}

Result<void> call_lifted(Store& store, InstanceState& st, const FuncDef& f, std::span<const Val> params,
                         std::span<Val> results) {
    // An instance can't be entered twice at once. A guest whose import leads back to an export of
    // its own instance arrives here with in_call set and gets this error.
    if (st.poisoned || st.in_call) return cannot_enter();
    AbiContext cx = make_context(store, st, f.opts);
    cx.borrow_scope = true;
    // The count starts at zero for each call, and the test after the result has been read relies
    // on that.
    st.call_borrows = 0;
    st.in_call = true;
    // A failure once guest code has run leaves the instance unusable; a value
    // the host could not lower before that is only the host's error.
    struct Leave {
        InstanceState& st;
        bool ok = false, started = false;
        // Runs on every return path below. Since ok is set only on the last step, a failure while
        // reading the result, in the borrow check or in the post-return function poisons the
        // instance too.
        ~Leave() {
            st.in_call = false;
            if (!ok && started) st.poisoned = true;
        }
    } leave{st};
    // Lowering can itself run guest code. An error that carries a trap kind shows that it did, so
    // started is set early and the instance gets poisoned; other errors pass through and leave it
    // usable.
    auto lowered = [&](Result<void> r) -> Result<void> {
        if (!r && r.error().trap_kind()) leave.started = true;
        return r;
    };

    std::vector<Value> flat;
    // The parameters are packed into one tuple in guest memory, and the core function receives
    // just its address.
    if (f.params_in_memory) {
        const TypeNode& tuple = f.params_tuple.node();
        auto ptr = guest_alloc(cx, tuple.align, tuple.size);
        if (!ptr) return lowered(std::unexpected(ptr.error()));
        WASM_CHECK(lowered(store_val(cx, Val::tuple(std::vector<Val>(params.begin(), params.end())), tuple, *ptr)));
        flat.push_back(Value::i32(int32_t(*ptr)));
    } else {
        // One parameter may add several core values: a string followed by a u32 gives pointer,
        // length and number, so positions in flat don't match those in params. The loop indexes
        // type.params by params.size(), so the counts must already agree; Func::call checks this.
        for (size_t i = 0; i < params.size(); ++i)
            WASM_CHECK(lowered(lower_flat(cx, params[i], f.type.params[i].second.node(), flat)));
    }
    // From here on, any failure poisons the instance.
    leave.started = true;
    const FuncInst* core = std::get<wasm::Func>(st.core_items[f.core_func]).raw();
    // Sized from the core signature, not the component type. The values are kept until the end
    // because the post-return function takes the same ones as its arguments.
    std::vector<Value> out(core->type->results.size());
    WASM_CHECK(wasm::invoke(store, core, flat, out));
    if (f.type.result) {
        const TypeNode& rt = f.type.result->node();
        if (f.result_in_memory) {
            // The core function returned an address, not the value. It is guest-made, so alignment
            // and bounds are checked before the load.
            uint32_t ptr = uint32_t(out.at(0).as_i32());
            WASM_CHECK(check_result_area(cx, ptr, rt));
            auto v = load(cx, ptr, rt);
            if (!v) return std::unexpected(v.error());
            results[0] = std::move(*v);
        } else {
            size_t at = 0;
            auto v = lift_flat(cx, out, at, rt);
            if (!v) return std::unexpected(v.error());
            results[0] = std::move(*v);
        }
    }
    // Each borrow the guest drops lowers this count in resource_op, so a nonzero value means it
    // kept one past the call that lent it.
    if (st.call_borrows != 0) return err("borrow handles still remain at the end of the call");
    // Must come after the result has been lifted into a host value, since this function may free
    // the memory the result was read from.
    if (f.opts.post_return) {
        const FuncInst* post = std::get<wasm::Func>(st.core_items[*f.opts.post_return]).raw();
        WASM_CHECK(wasm::invoke(store, post, out, {}));
    }
    leave.ok = true;
    return {};
}

// A guest calling an import: lift from the caller, call, lower back into the caller.
Result<void> call_lowered(Store& store, InstanceState& st, const LowerDef& l, std::span<const Value> args,
                          std::span<Value> results) {
    const FuncDef& f = *l.callee;
    // The context is built from the options of the lowering, so memory is the caller's. The
    // callee's definition f supplies the types and the choice between flat and in-memory passing.
    AbiContext cx = make_context(store, st, l.opts);
    std::vector<Val> params;
    params.reserve(f.type.params.size());
    if (f.params_in_memory) {
        const TypeNode& tuple = f.params_tuple.node();
        uint32_t ptr = uint32_t(args[0].as_i32());
        WASM_CHECK(check_result_area(cx, ptr, tuple));
        auto v = load(cx, ptr, tuple);
        if (!v) return std::unexpected(v.error());
        params = v->parts();
    } else {
        // The cursor is shared by all parameters, and lift_flat moves it past what it reads. With
        // a string and then a u32 it goes from 0 to 2 to 3.
        size_t at = 0;
        for (const auto& [name, t] : f.type.params) {
            auto v = lift_flat(cx, args, at, t.node());
            if (!v) return std::unexpected(v.error());
            params.push_back(std::move(*v));
        }
    }
    Val result;
    // The span is empty when the function has no result, so the callee sees the number of result
    // slots its type calls for.
    std::span<Val> res(&result, f.type.result ? 1 : 0);
    WASM_CHECK(call_func(store, st, f, params, res));
    if (!f.type.result) return {};
    const TypeNode& rt = f.type.result->node();
    if (f.result_in_memory) {
        // The caller passes the address for the result as its last argument, after the parameters.
        // If those are in memory too, args holds the parameter address and then this one.
        uint32_t ptr = uint32_t(args.back().as_i32());
        WASM_CHECK(check_result_area(cx, ptr, rt));
        return store_val(cx, result, rt, ptr);
    }
    std::vector<Value> out;
    WASM_CHECK(lower_flat(cx, result, rt, out));
    results[0] = out.at(0);
    return {};
}

// The argument x is a rep for New, but a handle index for Rep and Drop.
Result<void> resource_op(InstanceState& st, const ResourceOp& op, std::span<const Value> args, std::span<Value> results) {
    uint32_t x = uint32_t(args[0].as_i32());
    switch (op.kind) {
    case ResourceOp::Kind::New: {
        auto h = st.add_handle({op.type, x, true, 0, true});
        if (!h) return std::unexpected(h.error());
        results[0] = Value::i32(int32_t(*h));
        return {};
    }
    case ResourceOp::Kind::Rep: {
        auto h = st.handle(x);
        if (!h) return std::unexpected(h.error());
        // An index alone says nothing about its type, so without this test the guest could read
        // the rep of one resource as if it were another.
        if ((*h)->type != op.type) return err(fmt::format("handle index {} used with the wrong type", x));
        results[0] = Value::i32(int32_t((*h)->rep));
        return {};
    }
    case ResourceOp::Kind::Drop: {
        auto h = st.handle(x);
        if (!h) return std::unexpected(h.error());
        if ((*h)->type != op.type) return err(fmt::format("handle index {} used with the wrong type", x));
        // The type and lend tests come before the removal, so a refused drop leaves the table as
        // it was.
        if ((*h)->lends) return err(fmt::format("handle index {} is still lent out", x));
        // The entry is copied out first because a destructor may run guest code that changes the
        // table. The lookup above has succeeded, so this removal can't fail.
        HandleEntry e = *st.remove_handle(x);
        if (!e.own) {
            // Dropping a borrow runs no destructor; it only settles the count that call_lifted
            // tests. The guard keeps the count from wrapping below zero.
            if (st.call_borrows) --st.call_borrows;
            return {};
        }
        return st.destroy(e.type, e.rep);
    }
    }
    return {};
}

// A core instance is either a real wasm instance or a plain map of named items built by a Bag
// step. Both are searched here, so the steps needn't know which one a slot holds.
Result<wasm::Extern> core_export(const CoreInstance& ci, const std::string& name) {
    if (const auto* inst = std::get_if<wasm::Instance>(&ci)) {
        auto e = inst->get_export(name);
        if (!e) return err(fmt::format("a core instance has no export `{}`", name));
        return *e;
    }
    const auto& bag = std::get<1>(ci);
    auto it = bag.find(name);
    if (it == bag.end()) return err(fmt::format("a core instance has no export `{}`", name));
    return it->second;
}

} // namespace

// A host function gets the parameters as a mutable span and may change them, so callers must pass
// values they can spare.
Result<void> call_func(Store& store, InstanceState& inst, const FuncDef& f, std::span<Val> params, std::span<Val> results) {
    if (f.host) {
        CallContext cx(store, &inst);
        return f.host->fn(cx, params, results);
    }
    return call_lifted(store, inst, f, params, results);
}

// --- instantiation -------------------------------------------------------------------------------

Result<Instance> InstancePre::instantiate(Store& store) const {
    if (!(store.engine() == m_d->component.engine())) return err("the store belongs to another engine than the component");
    auto st = std::make_shared<InstanceState>();
    InstanceState* s = st.get();
    s->store = &store;
    s->pre = m_d;
    s->core_items.resize(m_d->core_item_count);
    s->core_instances.resize(m_d->core_instance_count);
    // Fills the reserved slot 0, so the first handle given out is 1.
    s->handles.resize(1);
    // The store gets its shared pointer before any step runs, because the functions created below
    // and the returned Instance hold only the raw pointer s.
    store.attach(st);
    std::vector<wasm::Extern> imports;
    // Order matters: each step reads slots that earlier ones filled. An Alias, for example, needs
    // its core instance to be in place already.
    for (const Step& step : m_d->steps) {
        switch (step.op) {
        case Step::Op::Instantiate: {
            // The vector is reused between steps. Imports are passed by position, so the order in
            // step.imports has to be the one the module expects.
            imports.clear();
            for (const auto& [slot, name] : step.imports) {
                auto e = core_export(s->core_instances[slot], name);
                if (!e) return std::unexpected(e.error());
                imports.push_back(*e);
            }
            auto inst = wasm::instantiate(store, m_d->modules[step.module], imports);
            if (!inst) return std::unexpected(inst.error());
            s->core_instances[step.slot] = *inst;
            break;
        }
        case Step::Op::Bag: {
            std::map<std::string, wasm::Extern, std::less<>> bag;
            for (const auto& [name, slot] : step.items) bag.emplace(name, s->core_items[slot]);
            s->core_instances[step.slot] = std::move(bag);
            break;
        }
        case Step::Op::Alias: {
            auto e = core_export(s->core_instances[step.instance], step.name);
            if (!e) return std::unexpected(e.error());
            s->core_items[step.slot] = *e;
            break;
        }
        case Step::Op::Lower: {
            // The function created here keeps this pointer into the plan. The state holds the plan
            // through pre, so it lasts as long as the state does.
            const LowerDef* l = step.lower;
            s->core_items[step.slot] = store.create_func(
                l->core_type, [s, l](Caller& c, std::span<const Value> args, std::span<Value> results) -> Result<void> {
                    return call_lowered(c.store(), *s, *l, args, results);
                });
            break;
        }
        case Step::Op::Resource: {
            // Takes the address inside the plan; step is a reference, so the pointer stays valid
            // after the loop has moved on.
            const ResourceOp* op = &step.resource;
            wasm::FuncType ft{{ValType::I32}, {}};
            // Drop has the signature i32 to nothing, while New and Rep take an i32 and return one.
            if (op->kind != ResourceOp::Kind::Drop) ft.results = {ValType::I32};
            s->core_items[step.slot] =
                store.create_func(ft, [s, op](Caller&, std::span<const Value> args, std::span<Value> results) -> Result<void> {
                    return resource_op(*s, *op, args, results);
                });
            break;
        }
        }
    }
    return Instance(s);
}

// Resolves names against the plan alone, without a store or an instance. An empty instance name
// searches the top-level exports, and a null want skips the type check.
Result<ExportIndex> InstancePre::func_index(std::string_view instance, std::string_view name, const FuncType* want) const {
    const StaticInstance* scope = m_d->exports.get();
    if (!instance.empty()) {
        auto it = scope->exports.find(instance);
        // An exact name wins. Otherwise names_match is tried in both directions, and if several
        // exports match, the last in map order is kept.
        if (it == scope->exports.end()) {
            for (auto i = scope->exports.begin(); i != scope->exports.end(); ++i)
                if (component::names_match(instance, i->first) || component::names_match(i->first, instance)) it = i;
        }
        if (it == scope->exports.end() || it->second.kind != component::ExternKind::Instance)
            return err(fmt::format("no export `{}` found", instance));
        scope = it->second.instance.get();
    }
    auto it = scope->exports.find(name);
    if (it == scope->exports.end()) return err(fmt::format("no export `{}` found", name));
    if (it->second.kind != component::ExternKind::Func) return err(fmt::format("export `{}` is not a function", name));
    const FuncDef* f = it->second.func;
    if (want) {
        if (auto why = func_mismatch(*want, f->type); !why.empty())
            return std::unexpected(Error(why).context(fmt::format("type-checking export func `{}`", name)));
    }
    return ExportIndex{f->index};
}

// --- handles to instances and functions ---------------------------------------------------------------

namespace {

// Must run before anything reads through the instance pointer, which is null for an empty
// Instance.
Result<void> same_store(const Store& store, const InstanceState* s) {
    if (!s) return err("the instance is empty");
    if (s->store != &store) return err("object used with the wrong store");
    return {};
}

} // namespace

Result<Func> Instance::func(Store& store, ExportIndex index) const {
    WASM_CHECK(same_store(store, m_s));
    if (index.slot >= m_s->pre->funcs.size()) return err("the export index belongs to another component");
    // The Func points into the plan's function list and copies nothing, so it relies on the
    // instance state and its plan staying alive.
    return Func(m_s, &m_s->pre->funcs[index.slot]);
}

Result<Func> Instance::func(Store& store, std::string_view name) const { return func(store, {}, name); }

Result<Func> Instance::func(Store& store, std::string_view instance, std::string_view name) const {
    WASM_CHECK(same_store(store, m_s));
    // Wraps the plan in a temporary InstancePre to share its name lookup. Callers that use a
    // function often can keep the ExportIndex and skip this search.
    auto idx = InstancePre(m_s->pre).func_index(instance, name);
    if (!idx) return std::unexpected(idx.error());
    return func(store, *idx);
}

Result<Func> Instance::typed_func(Store& store, std::string_view instance, std::string_view name, const FuncType& want) const {
    auto f = func(store, instance, name);
    if (!f) return f;
    WASM_CHECK(f->typecheck(want));
    return f;
}

Result<void> Instance::drop_resource(Store& store, const Val& own) const {
    WASM_CHECK(same_store(store, m_s));
    if (own.kind() != TypeKind::Own || !own.resource_type()) return err("only an owned handle can be dropped");
    const ResourceTypeData* d = own.resource_type().data();
    // A guest type's destructor is found by an index into its own component's plan, so in another
    // component the same index would pick an unrelated entry. Host types carry their destructor
    // with them and need no such test.
    if (d->guest && d->owner != m_s->pre.get())
        return err(fmt::format("the resource `{}` belongs to another component", d->name));
    return m_s->destroy(own.resource_type(), own.rep());
}

// Counts live handles, so neither the reserved slot nor freed ones are included.
size_t Instance::handle_count() const { return m_s ? m_s->live_handles : 0; }

const FuncType& Func::type() const { return m_def->type; }
const std::string& Func::name() const { return m_def->name; }

Result<void> Func::typecheck(const FuncType& want) const {
    if (auto why = func_mismatch(want, m_def->type); !why.empty())
        return std::unexpected(Error(why).context(fmt::format("type-checking export func `{}`", m_def->name)));
    return {};
}

// Both counts are checked here because call_lifted indexes the type by params.size() and writes
// results[0] without checking.
Result<void> Func::call(Store& store, std::span<const Val> params, std::span<Val> results) const {
    WASM_CHECK(same_store(store, m_inst));
    if (params.size() != m_def->type.params.size())
        return err(fmt::format("`{}` takes {} arguments, not {}", m_def->name, m_def->type.params.size(), params.size()));
    if (results.size() != (m_def->type.result ? 1u : 0u))
        return err(fmt::format("`{}` gives {} results, not {}", m_def->name, m_def->type.result ? 1 : 0, results.size()));
    if (m_def->host) {
        // call_func wants mutable parameters, so the caller's const values are copied for a host
        // function. The guest path only reads them and needs no copy.
        std::vector<Val> copy(params.begin(), params.end());
        return call_func(store, *m_inst, *m_def, copy, results);
    }
    return call_lifted(store, *m_inst, *m_def, params, results);
}

Result<Val> Func::call(Store& store, std::span<const Val> params) const {
    // Tested before the call, so a function without a result is refused without running.
    if (!m_def->type.result) return err(fmt::format("`{}` has no result", m_def->name));
    Val out;
    WASM_CHECK(call(store, params, std::span(&out, 1)));
    return out;
}

} // namespace wasm::canon

#include "frame/shared/classes.hpp"

#include "frame/context.hpp"
#include "frame/internals.hpp"
#include "frame/objects.hpp"

namespace frame {
namespace {

Builtin type_builtin{"type"};
Id module_key{"__module__"}, qualname_key{"__qualname__"};

// Room enough for the body's entries and for what readying the class adds to its copy of the
// namespace (`__dict__`, `__weakref__` or the slots' members, `__doc__`). Readying adds its
// descriptors with PyDict_SetDefaultRef, which in 3.13 (3.13.0 and 3.13.5 alike), when growing the
// dict fails for want of memory, counts the entry it could not add: the dict's next growth then
// reads an entry that is not there and crashes. type() copies the namespace with its room, so that
// copy never has to grow while it is readied.
constexpr Py_ssize_t namespace_room = 16;

} // namespace

Ref class_namespace(PyObject* qualname) noexcept {
    Ref namespace_ = Ref::steal(internals::new_dict_presized(namespace_room));
    Ref module_name = Ref::steal(PyUnicode_FromString(module_context().dotted_name));
    if (!namespace_ || !module_name || PyDict_SetItem(namespace_, module_key, module_name) < 0 ||
        PyDict_SetItem(namespace_, qualname_key, qualname) < 0) {
        return {};
    }
    return namespace_;
}

Ref make_class(PyObject* name, PyObject* namespace_) noexcept {
    return call_object(type_builtin, name, empty_tuple(), namespace_);
}

} // namespace frame

#ifndef QUILLON_CORE_POLYMORPHIC_WRAPPER_H
#define QUILLON_CORE_POLYMORPHIC_WRAPPER_H

// A holder of one value out of a closed set of record types, handed to the
// matching operation of a visitor. The records stay plain values; the
// visitor interface names the set.

#include <memory>
#include <utility>

namespace trov {

template<typename Visitor>
class polymorphic_wrapper_t
{
public:
  template<typename T>
  explicit polymorphic_wrapper_t(T value)
    : impl_(std::make_shared<impl_instance_t<T>>(std::move(value)))
  {
  }

  /// Calls `visitor.visit(value)` with the held value.
  void accept(Visitor& visitor) const { impl_->accept(visitor); }

  /// The held value when it is a `T`, else null.
  template<typename T>
  T const* get_if() const
  {
    auto const* instance = dynamic_cast<impl_instance_t<T> const*>(impl_.get());
    return instance != nullptr ? &instance->value_ : nullptr;
  }

private:
  struct impl_t
  {
    virtual ~impl_t() = default;
    virtual void accept(Visitor& visitor) const = 0;
  };

  template<typename T>
  struct impl_instance_t : impl_t
  {
    explicit impl_instance_t(T value) : value_(std::move(value)) {}
    void accept(Visitor& visitor) const override { visitor.visit(value_); }
    T value_;
  };

  // Copies share the value, which is never changed after construction.
  std::shared_ptr<impl_t const> impl_;
};

} // namespace trov

#endif

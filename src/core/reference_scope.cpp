/*
 * Turns a document's address and the context's settings into the scope that its local references
 * are checked against. The scope is built anew for each reference checked, and check_local_path
 * gives the verdict.
 */
#include "core/reference_scope.h"

#include <string>

namespace trov {

bool is_local_reference(url_t const& url)
{
  return url.is_file() || url.scheme_.empty();
}

local_scope_t create_reference_scope(mp4_process_context_t const& context,
                                      url_t const& document_url)
{
  local_scope_t scope;
  if(is_local_reference(document_url))
  {
    std::string const path = create_path_from_url(document_url);
    std::size_t const slash = path.rfind('/');
    // The slash is kept so that a document directly below "/" gets the root "/" and not an empty
    // one: /a/b.ism gives /a/, b.ism gives ".".
    scope.roots_.push_back(slash == std::string::npos
                             ? std::string(".")
                             : path.substr(0, slash + 1));
    // A live point reads its own media and database; no other document
    // may name them.
    scope.store_owner_ = path;
  }
  // A document that is not local has these roots alone and no store_owner_, so when there are
  // none, no local path it names is inside.
  for(int32_t i = 0; i < context.allowed_root_count_; ++i)
  {
    if(context.allowed_roots_[i] != nullptr)
      scope.roots_.emplace_back(context.allowed_roots_[i]);
  }
  scope.symlinks_ = context.symlinks_;
  return scope;
}

local_path_check_t check_local_reference(mp4_process_context_t const& context,
                                         url_t const& document_url,
                                         url_t const& reference)
{
  if(reference.empty() || !is_local_reference(reference))
    return local_path_check_t::inside;
  return check_local_path(create_path_from_url(reference),
                          create_reference_scope(context, document_url));
}

} // namespace trov

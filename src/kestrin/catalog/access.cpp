#include "kestrin/catalog/access.hpp"

namespace tallowin::kestrin {

std::string_view scope_word(CatalogScope scope) { return scope == CatalogScope::Public ? "public" : "workspace"; }

} // namespace tallowin::kestrin

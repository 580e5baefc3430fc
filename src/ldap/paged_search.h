// PagedSearch: a search read page by page with the simple paged results control: each
// page asks the directory for at most `page_size` entries and carries the cookie of the
// page before. Entries are handed to the caller one at a time as they arrive and freed
// right after, so a page never sits in memory whole, whatever the list's size.
//
// The end of the results (the directory's last page, with an empty cookie) is told
// apart from a failure (the connection lost, a time limit, any other result), so a
// caller never takes a broken read for a complete one. One thread; the connection
// belongs to it for the search's life.
#pragma once

#include <ldap.h>

#include <functional>
#include <string>
#include <vector>

namespace directory {

class PagedSearch {
 public:
  enum class Page { kMore, kLast, kFailed };

  // `seconds`: the directory's time limit for each page and the longest wait for each of
  // its messages.
  PagedSearch(LDAP* connection, std::string base, int scope, std::string filter, std::vector<std::string> attributes,
              int seconds, int page_size);
  PagedSearch(const PagedSearch&) = delete;
  PagedSearch& operator=(const PagedSearch&) = delete;
  ~PagedSearch();

  // Reads the next page, calling `on_entry` for each entry (the message is valid during
  // the call only).
  Page NextPage(const std::function<void(LDAPMessage* entry)>& on_entry);
  // Stops a page still under way and forgets the cookie.
  void Abandon();

  // The LDAP result that ended the last page (LDAP_TIMEOUT when a wait ran out).
  int result() const { return result_; }
  // The directory's estimate of the entries in all, from the last page (0: none given).
  int paged_count() const { return paged_count_; }

 private:
  LDAP* connection_;
  std::string base_, filter_;
  int scope_, seconds_, page_size_;
  std::vector<std::string> attribute_names_;
  berval cookie_{0, nullptr};
  int message_id_ = -1;
  int result_ = LDAP_SUCCESS;
  int paged_count_ = 0;
  bool finished_ = false;
};

}  // namespace directory

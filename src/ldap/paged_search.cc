/*
 * Sends one search request per page and streams its entries to a callback. NextPage sends the
 * cookie of the page before, reads messages until the search result arrives and keeps the new
 * cookie; the caller repeats while it gets kMore. message_id_ is non-negative only while a request
 * is outstanding, which tells Abandon whether there is one to cancel. After kLast or Abandon,
 * finished_ makes further calls return kFailed without a request.
 */
#include "ldap/paged_search.h"

#include "ldap/ldap_connection.h"
#include "ldap/ldap_values.h"

namespace directory {
namespace {

struct ControlFree {
  void operator()(LDAPControl* control) const { ldap_control_free(control); }
};

struct ControlsFree {
  void operator()(LDAPControl** controls) const { ldap_controls_free(controls); }
};

}  // namespace

PagedSearch::PagedSearch(LDAP* connection, std::string base, int scope, std::string filter,
                         std::vector<std::string> attributes, int seconds, int page_size)
    : connection_(connection),
      base_(std::move(base)),
      filter_(std::move(filter)),
      scope_(scope),
      seconds_(seconds > 0 ? seconds : 1),
      page_size_(page_size),
      attribute_names_(std::move(attributes)) {}

PagedSearch::~PagedSearch() {
  Abandon();
}

void PagedSearch::Abandon() {
  if (message_id_ >= 0 && connection_ != nullptr) ldap_abandon_ext(connection_, message_id_, nullptr, nullptr);
  message_id_ = -1;
  ber_memfree(cookie_.bv_val);
  cookie_ = berval{0, nullptr};
  finished_ = true;
}

PagedSearch::Page PagedSearch::NextPage(const std::function<void(LDAPMessage* entry)>& on_entry) {
  if (finished_ || connection_ == nullptr) {
    // A finished search keeps its last result, so a call after kLast returns kFailed while
    // result() still says success.
    result_ = connection_ == nullptr ? LDAP_PARAM_ERROR : result_;
    return Page::kFailed;
  }
  LDAPControl* raw_control = nullptr;
  // An empty cookie asks for the first page; the 1 marks the control as critical.
  result_ = ldap_create_page_control(connection_, static_cast<ber_int_t>(page_size_), &cookie_, 1, &raw_control);
  std::unique_ptr<LDAPControl, ControlFree> control(raw_control);
  if (result_ != LDAP_SUCCESS) return Page::kFailed;

  std::vector<char*> attributes;
  for (std::string& name : attribute_names_) attributes.push_back(name.data());
  // The library finds the end of the list by this null pointer.
  attributes.push_back(nullptr);
  LDAPControl* server_controls[] = {control.get(), nullptr};
  timeval limit{seconds_, 0};
  result_ = ldap_search_ext(connection_, base_.c_str(), scope_, filter_.c_str(), attributes.data(), 0, server_controls,
                            nullptr, &limit, LDAP_NO_LIMIT, &message_id_);
  if (result_ != LDAP_SUCCESS) {
    message_id_ = -1;
    return Page::kFailed;
  }

  for (;;) {
    LDAPMessage* raw = nullptr;
    // Set anew for each message, so a page whose messages keep arriving may take longer than
    // seconds_ in all. The constructor keeps seconds_ at 1 or more, since a zero wait would only
    // poll.
    timeval wait{seconds_, 0};
    const int type = ldap_result(connection_, message_id_, LDAP_MSG_ONE, &wait, &raw);
    MessagePtr message(raw);
    if (type == 0) {
      result_ = LDAP_TIMEOUT;
      // The request is still running at the directory, so the id is kept for Abandon to cancel it.
      Abandon();
      return Page::kFailed;
    }
    if (type < 0) {
      result_ = LastResultOf(connection_);
      if (result_ == LDAP_SUCCESS) result_ = LDAP_OTHER;
      // Cleared first so that Abandon sends nothing over a connection that has just failed.
      message_id_ = -1;
      Abandon();
      return Page::kFailed;
    }
    if (type == LDAP_RES_SEARCH_ENTRY) {
      // If the callback throws, the message is freed and the id stays set, so the destructor
      // cancels the rest of the page.
      on_entry(message.get());
      continue;
    }
    if (type != LDAP_RES_SEARCH_RESULT) continue;  // references: not followed

    message_id_ = -1;
    int code = LDAP_SUCCESS;
    LDAPControl** raw_controls = nullptr;
    result_ = ldap_parse_result(connection_, message.get(), &code, nullptr, nullptr, nullptr, &raw_controls, 0);
    std::unique_ptr<LDAPControl*, ControlsFree> controls(raw_controls);
    // Parsing may succeed while the search itself failed; the directory's own code then becomes
    // the result.
    if (result_ == LDAP_SUCCESS) result_ = code;
    if (result_ != LDAP_SUCCESS) {
      Abandon();
      return Page::kFailed;
    }
    LDAPControl* response = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, controls.get(), nullptr);
    // The request that carried the old cookie is complete, so its memory can go before the new one
    // is stored.
    ber_memfree(cookie_.bv_val);
    cookie_ = berval{0, nullptr};
    if (response == nullptr) {  // a directory without paging answered everything at once
      finished_ = true;
      return Page::kLast;
    }
    ber_int_t count = 0;
    berval cookie{0, nullptr};
    result_ = ldap_parse_pageresponse_control(connection_, response, &count, &cookie);
    if (result_ != LDAP_SUCCESS) {
      Abandon();
      return Page::kFailed;
    }
    paged_count_ = count;
    // With a page size of 1000 and full pages, 2500 entries give kMore twice and then kLast.
    if (cookie.bv_len == 0) {
      ber_memfree(cookie.bv_val);
      finished_ = true;
      return Page::kLast;
    }
    // Takes over the cookie's memory, which the next page or Abandon frees.
    cookie_ = cookie;
    return Page::kMore;
  }
}

}  // namespace directory

/*
 * Each navigation or new-window decision from WebKit is reduced to an address and two flags,
 * judged by judge_navigation, shown to the observer and then carried out on the decision object.
 * The context made by install_navigation_policy lives as long as the signal connection, and
 * free_context deletes it. It holds the window as a bare pointer, so the window must outlive that
 * connection.
 */
#include "window/navigation_policy.h"

#include <cstdio>
#include <string>
#include <utility>

#include "window/app_address.h"
#include "window/url_opener.h"

namespace tessarune {
namespace {

struct PolicyContext {
  GtkWindow* window;
  bool external_links_allowed;
  NavigationObserver observe;
};

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // Response decisions are left to WebKit's default handling; the cast below holds for navigation
  // and new-window decisions only.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  const auto* context = static_cast<const PolicyContext*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = address != nullptr ? address : "";
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  bool link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const NavigationVerdict verdict = judge_navigation(uri, new_window, link_click, context->external_links_allowed);
  if (context->observe) context->observe(uri, verdict);
  switch (verdict) {
    case NavigationVerdict::load:
      webkit_policy_decision_use(decision);
      return TRUE;
    case NavigationVerdict::open_externally:
      webkit_policy_decision_ignore(decision);
      if (auto opened = open_external_link(context->window, uri); !opened) {
        std::fprintf(stderr, "%s\n", opened.error().c_str());
      }
      return TRUE;
    case NavigationVerdict::refuse:
      webkit_policy_decision_ignore(decision);
      return TRUE;
  }
  return FALSE;
}

void free_context(gpointer data, GClosure*) { delete static_cast<PolicyContext*>(data); }

}  // namespace

NavigationVerdict judge_navigation(std::string_view uri, bool new_window, bool link_click,
                                   bool external_links_allowed) {
  // A new window never loads in the view, even for an app address: a clicked link to the page
  // itself with target "_blank" falls through to the external test and, unless is_external_link
  // accepts it, is refused.
  if (!new_window && is_app_address(uri)) return NavigationVerdict::load;
  if (link_click && external_links_allowed && is_external_link(uri)) return NavigationVerdict::open_externally;
  return NavigationVerdict::refuse;
}

void install_navigation_policy(WebKitWebView* view, GtkWindow* window, bool external_links_allowed,
                               NavigationObserver observe) {
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy),
                        new PolicyContext{window, external_links_allowed, std::move(observe)}, free_context,
                        GConnectFlags{});
}

}  // namespace tessarune

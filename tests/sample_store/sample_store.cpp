/*
 * Answers the sample store's HTTP requests and turns its request log back into page visits. The
 * server calls handle, which logs the request and picks an answer by path; store pages go on to
 * store_page, which asks the rule book about drops, logins, checks, delays and empty pages before
 * it renders. The admin paths change the same rule book and catalog that tests change through the
 * methods. Adding a product takes catalog_mutex_ exclusively, while rendering a store page holds
 * it shared, because the cards point into the catalog.
 */
#include "sample_store/sample_store.h"

#include <charconv>
#include <sstream>
#include <stdexcept>

#include "core/base/product.h"
#include "core/base/url.h"
#include "sample_store/render.h"

namespace sg::test {
namespace {

using sample::Paging;
using sample::RuleKind;
using sample::Store;

// The two tails are compared with what follows the store id, so they keep their leading slash.
// kLoginPath starts at the root, while kSliderPath is matched at the end of a path.
constexpr std::string_view kListingTail = "/pages/all-items.html";
constexpr std::string_view kBlockTail = "/api/list.json";
constexpr std::string_view kLoginPath = "/user/seller/login";
constexpr std::string_view kSliderPath = "/_____tmd_____/punish";

// The first pair of that name wins. A missing parameter and an empty one look the same to the
// caller.
std::string param(const core::url::QueryPairs& pairs, std::string_view name) {
  for (const auto& [k, v] : pairs)
    if (k == name) return v;
  return "";
}

// Falls back to page 1 instead of failing: "", "0", "-3" and "2x" all give 1. Rule parameters are
// stricter and throw on such text as "2x".
int page_param(const core::url::QueryPairs& pairs) {
  const std::string v = param(pairs, "page");
  int n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  return ec == std::errc() && end == v.data() + v.size() && n > 0 ? n : 1;
}

struct Target {
  std::string path;
  std::string query;
};

// Cuts at the first '?' only, so a later one stays in the query: "/a?b?c" gives "/a" and "b?c".
Target split_target(std::string_view target) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {std::string(target), ""};
  return {std::string(target.substr(0, q)), std::string(target.substr(q + 1))};
}

// "/store/<id>..." -> the store and what follows the id.
const Store* store_of(const sample::Catalog& catalog, std::string_view path, std::string_view& rest) {
  // For "/store/12/api/list.json" the id is 12 and rest is "/api/list.json"; for "/store/12" rest
  // is empty. rest points into the caller's path, which must outlive it, and is left alone when
  // the id isn't a whole number.
  constexpr std::string_view prefix = "/store/";
  if (path.substr(0, prefix.size()) != prefix) return nullptr;
  path.remove_prefix(prefix.size());
  const auto slash = path.find('/');
  const std::string_view id = path.substr(0, slash);
  int n = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  if (ec != std::errc() || end != id.data() + id.size()) return nullptr;
  rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  return catalog.find(n);
}

// Shared by the live requests and the log reader, so both have the same idea of what counts as a
// page visit and of its number.
std::optional<PageVisit> visit_of(const sample::Catalog& catalog, std::string_view path, std::string_view query) {
  std::string_view rest;
  const Store* store = store_of(catalog, path, rest);
  if (!store) return std::nullopt;
  const auto pairs = core::url::parse_query(query, true);
  PageVisit v;
  v.store_id = store->id;
  if (rest == kListingTail) {
    v.kind = PageVisit::Kind::kListing;
    // Only a store with kUrl paging takes the page from the address. For others "?page=3" still
    // counts as page 1, and later pages arrive through the block address.
    v.page = store->paging == Paging::kUrl ? page_param(pairs) : 1;
  } else if (rest == kBlockTail) {
    v.kind = PageVisit::Kind::kInPlace;
    v.page = page_param(pairs);
  } else if (rest.empty() || rest == "/") {
    v.kind = PageVisit::Kind::kHome;
    v.page = 1;
  } else {
    // Any other address under a known store is no visit, the slider check's own address included.
    return std::nullopt;
  }
  return v;
}

HttpResponse html(std::string body, int status = 200) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

HttpResponse text(std::string body, int status = 200) {
  HttpResponse r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(body);
  return r;
}

// Keys come out in the order they were inserted. Strings must be valid UTF-8, since dump throws on
// anything else.
HttpResponse json(const nlohmann::ordered_json& body, int status = 200) {
  HttpResponse r;
  r.status = status;
  r.content_type = "application/json; charset=utf-8";
  r.body = body.dump();
  return r;
}

// Browsers don't remember a 302 as they may a permanent redirect, so the same address can answer
// with the page itself once a check is solved.
HttpResponse redirect(std::string location) {
  HttpResponse r;
  r.status = 302;
  r.headers.emplace_back("Location", std::move(location));
  r.body = "<html><body>Moved</body></html>";
  return r;
}

// The page number is left out, so whoever is sent here starts at page 1 with the sort order kept.
std::string listing_address(const Store& store, const std::string& sort) {
  return store.path() + (sort.empty() ? "" : "?shop_sortType=" + core::url::quote_plus(sort));
}

}  // namespace

// Reads lines of the form "GET /store/12/api/list.json?page=3": what follows the first blank is
// the target. A line without a blank, or for something other than a store page, gives nullopt.
std::optional<PageVisit> parse_page_visit(const sample::Catalog& catalog, std::string_view log_line) {
  const auto blank = log_line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const Target t = split_target(log_line.substr(blank + 1));
  return visit_of(catalog, t.path, t.query);
}

nlohmann::ordered_json product_json(const core::Product& p) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < core::PRODUCT_FIELDS.size(); ++i) out[std::string(core::PRODUCT_FIELDS[i])] = p.field(i);
  return out;
}

// Takes no lock itself; a caller whose catalog may gain products meanwhile must hold one, as admin
// does. Page 1's records are at index 0 of page_records.
nlohmann::ordered_json catalog_json(const sample::Catalog& catalog, std::string_view sort) {
  nlohmann::ordered_json stores = nlohmann::ordered_json::array();
  for (const auto& s : catalog.stores()) {
    nlohmann::ordered_json pages = nlohmann::ordered_json::array();
    for (int p = 1; p <= s.page_count(); ++p) {
      nlohmann::ordered_json records = nlohmann::ordered_json::array();
      for (const auto& r : catalog.expected_page(s, p, sort)) records.push_back(product_json(r));
      pages.push_back(std::move(records));
    }
    stores.push_back({{"key", s.key},
                      {"id", s.id},
                      {"name", s.name},
                      {"paging", std::string(sample::paging_name(s.paging))},
                      {"path", s.path()},
                      {"pages", s.page_count()},
                      {"products", s.items.size()},
                      {"purpose", s.purpose},
                      {"page_records", std::move(pages)}});
  }
  return {{"seed", catalog.seed()}, {"sort", std::string(sort)}, {"stores", std::move(stores)}};
}

std::string sample_store_usage(const sample::Catalog& catalog) {
  std::ostringstream out;
  out << "Stores (listing at /store/<id>/pages/all-items.html, home at /store/<id>):\n";
  for (const auto& s : catalog.stores()) {
    char line[256];
    // The paging name goes through a std::string because %s needs a terminated text; the temporary
    // lives until snprintf returns. A line over 255 characters would be cut.
    std::snprintf(line, sizeof line, "  %-10s %5d  %-7s %3d pages  %s\n", s.key.c_str(), s.id,
                  std::string(sample::paging_name(s.paging)).c_str(), s.page_count(), s.purpose.c_str());
    out << line;
  }
  out << "Every listing honours shop_sortType=orders_desc|price_asc|price_desc (else its own order).\n"
         "\n"
         "Switches (GET /__admin/<switch>?store=KEY|ID&page=N..., answers {\"ok\":true,\"id\":N};\n"
         "the same text after --rule, e.g. --rule 'captcha?store=url&page=2'):\n"
         "  captcha  slider check instead of the page (in place; redirect=1: via <page>"
      << kSliderPath
      << ";\n"
         "           met while paging in place: always via <listing>"
      << kSliderPath
      << ", back to page 1)\n"
         "           hits=N: only N requests get it; clear_after=S: solved by itself S s after first shown\n"
         "  login    redirect to "
      << kLoginPath
      << " (sending its form signs in; clear_after=S as above)\n"
         "  empty    the page comes back without products (from=N: that page and all later ones)\n"
         "  drop     the connection dies without an answer (hits=1 by default)\n"
         "  slow     every answer waits seconds=S\n"
         "  add      lists a new product first on page 1 of store= (answers the product)\n"
         "  without store= a switch covers every store, without page= every page.\n"
         "Also: /__admin/clear[?kind=K][&store=S] (solves checks: open interstitials go back),\n"
         "      /__admin/rules, /__admin/log[?clear=1], /__admin/catalog[?sort=S], /__admin/help\n"
         "Pages: an all-items listing is page 1 on load; its other pages come from /store/<id>/api/list.json?page=N.\n";
  return out.str();
}

SampleStore::SampleStore() : SampleStore(Options{}) {}

SampleStore::SampleStore(Options options) : catalog_(options.seed, options.extra_stores) {
  if (!options.log_file.empty()) {
    // Opened for appending, so an existing log is continued and not overwritten.
    log_.open(options.log_file, std::ios::app);
    if (!log_) throw std::runtime_error("cannot open request log " + options.log_file.string());
  }
  // Created last, since handle needs catalog_ and log_ ready. The handler keeps this, so the
  // object must stay in place as long as the server exists.
  server_ = std::make_unique<HttpServer>([this](const HttpRequest& r) { return handle(r); }, options.port);
}

// Takes the server down before the other members go, because its handler works on them. Resetting
// it here makes that hold whatever order the members are declared in.
SampleStore::~SampleStore() { server_.reset(); }

int SampleStore::port() const { return server_->port(); }
std::string SampleStore::base_url() const { return server_->url(""); }
std::string SampleStore::url(std::string_view path_and_query) const { return server_->url(path_and_query); }
std::string SampleStore::store_url(std::string_view key) const { return url(catalog_.at(key).path()); }
std::string SampleStore::home_url(std::string_view key) const { return url(catalog_.at(key).home_path()); }

// Exclusive, so no page is being rendered from the item lists while they change. The product is
// copied into the return value before the lock is released.
core::Product SampleStore::add_product(std::string_view key) {
  std::unique_lock lock(catalog_mutex_);
  return catalog_.add_item(key).expected;
}

int SampleStore::add_rule(const sample::Rule& rule) { return rules_.add(rule); }
// The spec is parsed before the book is touched, so a bad one throws and adds nothing.
int SampleStore::add_rule(std::string_view spec) { return rules_.add(sample::parse_rule_spec(spec, catalog_)); }
int SampleStore::clear_rules(std::optional<RuleKind> kind, int store_id) { return rules_.clear(kind, store_id); }
bool SampleStore::check_solved(int rule_id) { return rules_.solved(rule_id); }
std::vector<sample::RuleBook::Entry> SampleStore::rules() { return rules_.entries(); }

std::vector<std::string> SampleStore::request_log() const { return server_->request_log(); }
void SampleStore::clear_log() { server_->clear_log(); }

// Derived from the request log, in its order and with repeats kept. It counts what was asked for,
// not what was answered: a page request that met a slider check is still in the list. Visits to
// the home page are left out.
std::vector<int> SampleStore::pages_opened(std::string_view key) const {
  const int id = catalog_.at(key).id;
  std::vector<int> pages;
  for (const auto& line : request_log()) {
    const auto v = parse_page_visit(catalog_, line);
    if (v && v->store_id == id && v->kind != PageVisit::Kind::kHome) pages.push_back(v->page);
  }
  return pages;
}

void SampleStore::write_log(const HttpRequest& request) {
  if (!log_.is_open()) return;
  // Keeps lines from concurrent requests whole. The flush makes each line readable in the file
  // before its request is answered.
  std::lock_guard lock(log_mutex_);
  log_ << request.method << ' ' << request.target << '\n' << std::flush;
}

HttpResponse SampleStore::handle(const HttpRequest& request) {
  // Logged before anything else, so requests that end in a dropped connection or a check are
  // recorded too.
  write_log(request);
  const std::string& path = request.path;
  const auto params = core::url::parse_query(request.query, true);

  if (path == "/" || path == "/index.html") return html(sample::render_index_page(catalog_));
  // Answered without asking the rule book for a hit, so a switch that covers every store cannot
  // block the address that clears it.
  if (path.rfind("/__admin", 0) == 0) return admin(request);
  if (path == "/__sg/check-state") {
    const std::string kind = param(params, "kind");
    bool solved = true;
    if (kind == "login") {
      // Login is judged by kind, not by id: it counts as solved once no login rule is left
      // unsolved, whichever store it was for.
      solved = !rules_.pending(RuleKind::kLogin);
    } else {
      const std::string id = param(params, "id");
      // Stays 0 when the id is missing or unreadable. Rule ids start at 1, so 0 is unknown and
      // therefore reported as solved.
      int n = 0;
      std::from_chars(id.data(), id.data() + id.size(), n);
      solved = rules_.solved(n);
    }
    HttpResponse r = text(solved ? "solved" : "waiting");
    // A stored "waiting" served again from the browser's cache would hide that the check has been
    // solved.
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
  }
  if (path == kLoginPath) return html(sample::render_login_page(param(params, "return_url")));
  if (path == std::string(kLoginPath) + "/submit") {
    // Clears the login rules of all stores, and does so before the redirect; otherwise the page
    // gone back to would ask for a login again.
    rules_.clear(RuleKind::kLogin);
    const std::string back = param(params, "return_url");
    return redirect(back.empty() ? "/" : back);
  }
  // The check lives under the address of the page it stands in front of, as
  // the marketplace's does ("<page>/_____tmd_____/punish?x5secdata=...").
  if (path.size() >= kSliderPath.size() &&
      path.compare(path.size() - kSliderPath.size(), kSliderPath.size(), kSliderPath) == 0) {
    // store_page put the rule's id into this parameter when it redirected here, which ties the
    // page to the check it waits for.
    const std::string id = param(params, "x5secdata");
    int n = 0;
    std::from_chars(id.data(), id.data() + id.size(), n);
    return html(sample::render_slider_page(n, param(params, "return_url")));
  }
  if (const auto visit = visit_of(catalog_, path, request.query)) {
    // The visit carries only the store's id, and the store is looked up again under the lock. The
    // lock is held until the answer is rendered, since the view points at the store and its items.
    std::shared_lock lock(catalog_mutex_);
    return store_page(*catalog_.find(visit->store_id), *visit, request);
  }
  return html(sample::render_not_found_page(path), 404);
}

// Call with catalog_mutex_ held. The order of the rules matters: drop, login and captcha return at
// once, so a later kind neither shows nor loses a hit. If a login and a captcha rule both match,
// the captcha's hits stay untouched until the login rule is solved or spent.
HttpResponse SampleStore::store_page(const Store& store, const PageVisit& visit, const HttpRequest& request) {
  const auto params = core::url::parse_query(request.query, true);
  const std::string sort = param(params, "shop_sortType");
  const bool in_place = visit.kind == PageVisit::Kind::kInPlace;
  // Where a check sends the browser back to: the page itself, or for an
  // in-place fetch the listing it belongs to (which starts again at page 1).
  const std::string back = in_place ? listing_address(store, sort) : request.target;
  // A script's fetch would follow a 302 by itself and leave the browser on the old page. An
  // in-place request therefore gets the address as JSON, for the script to act on.
  auto send_to = [&](std::string location) {
    return in_place ? json({{"redirect", location}}) : redirect(std::move(location));
  };

  if (rules_.take(RuleKind::kDrop, store.id, visit.page)) {
    HttpResponse r;
    r.drop_connection = true;
    return r;
  }
  if (rules_.take(RuleKind::kLogin, store.id, visit.page))
    return send_to(std::string(kLoginPath) + "?bizSegment=CSP&_lang=zh_CN&return_url=" + core::url::quote_plus(back));
  // Answering in place passes no return address, so the check reloads the address it stands on.
  // Otherwise rule 7 on "/store/12" leads to "/store/12/_____tmd_____/punish?x5secdata=7" and so
  // on. The return address is quoted because its own '?' and '&' would otherwise mix with the
  // check's parameters.
  if (const auto hit = rules_.take(RuleKind::kCaptcha, store.id, visit.page)) {
    if (!in_place && !hit->rule.redirect) return html(sample::render_slider_page(hit->id, ""));
    return send_to((in_place ? store.path() : request.path) + std::string(kSliderPath) +
                   "?x5secdata=" + std::to_string(hit->id) + "&x5step=1&return_url=" + core::url::quote_plus(back));
  }

  // Slow and empty don't return early, so both can shape one answer. The delay is only noted in
  // the response; nothing waits here while the catalog is locked.
  double delay = 0;
  if (const auto slow = rules_.take(RuleKind::kSlow, store.id, visit.page)) delay = slow->rule.seconds;
  const bool emptied = rules_.take(RuleKind::kEmpty, store.id, visit.page).has_value();

  sample::ListingView view;
  view.store = &store;
  view.page = visit.page;
  view.sort = sort;
  // Only answers that get as far as rendering take a new number; drops, logins and checks have
  // returned by now.
  view.load = ++loads_;
  if (visit.kind == PageVisit::Kind::kHome) {
    view.cards = catalog_.home_cards(store);
    HttpResponse r = html(sample::render_home_page(view));
    r.delay_seconds = delay;
    return r;
  }
  // An emptied page keeps its store, page number and sort, and just has no cards.
  if (!emptied) view.cards = catalog_.page_cards(store, visit.page, sort);
  HttpResponse r =
      in_place ? json({{"html", sample::render_listing_block(view)}}) : html(sample::render_listing_page(view));
  r.delay_seconds = delay;
  // Makes the browser ask again when it comes back to a listing, so that the current rules and a
  // newly added product take effect.
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

// The rest of the path after the prefix names the command: "/__admin/captcha" gives "captcha", and
// "/__admin" alone gives the help text. Switch names are tried before the other commands.
// Parameter errors arrive as std::invalid_argument and become a 400 with their message.
HttpResponse SampleStore::admin(const HttpRequest& request) {
  const auto params = core::url::parse_query(request.query, true);
  std::string_view name = request.path;
  // Relies on handle having checked the prefix; removing more than the path holds would be
  // undefined.
  name.remove_prefix(std::string_view("/__admin").size());
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  try {
    if (name.empty() || name == "help") return text(sample_store_usage(catalog_));
    if (const auto kind = sample::rule_kind_from_name(name)) {
      const int id = rules_.add(sample::parse_rule(*kind, params, catalog_));
      return json({{"ok", true}, {"id", id}});
    }
    if (name == "clear") {
      std::optional<RuleKind> kind;
      int store_id = 0;
      // The parameters are read through before anything is cleared, so a wrong one leaves the
      // rules as they were. With none at all, rules of each kind and store are cleared.
      for (const auto& [k, v] : params) {
        if (k == "kind") {
          kind = sample::rule_kind_from_name(v);
          if (!kind) throw std::invalid_argument("kind: unknown switch: " + v);
        } else if (k == "store") {
          const Store* s = catalog_.find(v);
          if (!s) throw std::invalid_argument("store: no such store: " + v);
          store_id = s->id;
        } else {
          throw std::invalid_argument("unknown parameter: " + k);
        }
      }
      return json({{"ok", true}, {"cleared", rules_.clear(kind, store_id)}});
    }
    if (name == "rules") {
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const auto& e : rules_.entries())
        list.push_back({{"id", e.id},
                        {"kind", std::string(sample::rule_kind_name(e.rule.kind))},
                        {"store", e.rule.store},
                        {"page", e.rule.page},
                        {"from", e.rule.from_page},
                        {"hits", e.rule.hits},
                        {"served", e.served},
                        {"solved", e.solved}});
      return json({{"ok", true}, {"rules", list}});
    }
    if (name == "log") {
      std::string body;
      // Collected before the log is cleared, so clear=1 still answers with the lines it removes.
      for (const auto& line : request_log()) body += line + "\n";
      if (param(params, "clear") == "1") clear_log();
      return text(body);
    }
    if (name == "add") {
      const std::string store = param(params, "store");
      if (!catalog_.find(store)) throw std::invalid_argument("store: no such store: " + store);
      // add_product locks catalog_mutex_ exclusively, so this branch must not hold it already;
      // that is why the shared lock is taken in the catalog branch and not for the whole method.
      return json({{"ok", true}, {"product", product_json(add_product(store))}});
    }
    if (name == "catalog") {
      std::shared_lock lock(catalog_mutex_);
      const std::string sort = param(params, "sort");
      // Without sort=, the expected records are listed in orders_desc order.
      return json(catalog_json(catalog_, sort.empty() ? "orders_desc" : sort));
    }
    return json({{"ok", false}, {"error", "unknown admin path: " + request.path}}, 404);
  } catch (const std::invalid_argument& e) {
    return json({{"ok", false}, {"error", e.what()}}, 400);
  }
}

}  // namespace sg::test

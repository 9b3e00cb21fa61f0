/*
 * Turns the text of the store box into a list of links, runs a worker over it and mirrors the
 * worker's signals in labels, progress bar, log and dialogs. Both ways of starting meet in
 * start_with, which launches the worker at once or parks the start in waiting_start_ until the
 * login gate reports the browser free. A parked start already counts as running, so running_ with
 * a null worker_ has to be expected. The slots for results and errors only report; the running
 * state of a launched worker ends in on_worker_finished.
 */
#include "gui/harvest_tab.h"

#include <algorithm>
#include <exception>

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSizePolicy>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include "core/base/config_loader.h"
#include "core/base/regex.h"
#include "gui/block_dialog.h"
#include "gui/dialogs.h"
#include "core/store/store_queue.h"
#include "gui/labels.h"
#include "gui/log_handler.h"
#include "gui/login_gate.h"
#include "gui/qt_text.h"
#include "gui/worker.h"

namespace sg::gui {
namespace {

// A store page on the marketplace's main host.
QString example_store_link(const char* id) {
  // Adds no slash in front of "store/", so the home address has to end with one.
  return QString::fromStdString(core::aliexpress_home()) + QStringLiteral("store/") + QLatin1String(id);
}

QString placeholder_text() {
  return QStringLiteral("在这里粘贴店铺链接，一行一个。例如：\n") + example_store_link("1100123456") +
         QStringLiteral("\n") + example_store_link("1100234567") +
         QStringLiteral(
             "\n\n小提示：\n· 开头写 # 的行会被当成备注跳过；\n· 重复的链接会自动去掉；\n"
             "· 不带 https:// 的链接会自动补全。");
}

// For counts in labels: -1 is shown as 0, 5 as 5.
QString not_below_zero(int value) { return QString::number(std::max(0, value)); }

ParsedLinks read_links(const core::StoreLinks& read) { return {qt_list(read.links), qt_list(read.skipped)}; }

}  // namespace

// ---- Construction -------------------------------------------------------------------

HarvestTab::HarvestTab(QWidget* parent, HarvestTabOptions options, std::optional<std::filesystem::path> config_path)
    : QWidget(parent), options_(options), config_path_(std::move(config_path)) {
  // The order matters: the gate receives the label and buttons that build_ui creates, and
  // set_running below calls the gate.
  build_ui();
  LoginGate::Parts gate;
  gate.dialog_parent = this;
  gate.state_label = login_status_label_;
  gate.go_login = go_login_btn_;
  gate.force_login = force_login_btn_;
  // The settings and the probe link are handed over as callbacks, so the gate gets the file and
  // the box's text as they are when it asks, not as they were at construction. An empty text tells
  // it that the box holds no link.
  gate.load_settings = [this] { return build_harvest_config(); };
  gate.probe_link = [this] {
    const ParsedLinks parsed = parse_store_urls();
    return parsed.links.isEmpty() ? QString() : parsed.links.first();
  };
  gate.check_offscreen = options_.check_login_offscreen;
  login_gate_ = new LoginGate(std::move(gate), this);
  connect(login_gate_, &LoginGate::log_requested, this, &HarvestTab::on_log);
  connect(login_gate_, &LoginGate::status_requested, this, &HarvestTab::status_requested);
  connect(login_gate_, &LoginGate::state_changed, this, &HarvestTab::refresh_start_enabled);
  connect(login_gate_, &LoginGate::browser_free, this, &HarvestTab::on_browser_free);
  // Puts the widgets into their idle state: stop disabled, the box editable, start enabled or not
  // by the login state.
  set_running(false);
  // Even a delay of 0 runs the check from the event loop, after the constructor has returned. With
  // the tab as its context the shot is dropped when the tab is destroyed first.
  if (options_.login_check_delay_ms >= 0) {
    QTimer::singleShot(options_.login_check_delay_ms, this, &HarvestTab::auto_login_check);
  }
}

HarvestTab::~HarvestTab() {
  // A worker still running is asked to stop and handed to the background
  // work's owner, which never destroys a thread that runs. The login gate,
  // a child, does the same with its worker.
  if (worker_) {
    // Disconnected first, because the worker may go on emitting while it winds down and those
    // signals must not reach a tab that is being destroyed.
    worker_->disconnect(this);
    background_work().release(worker_);
    worker_ = nullptr;
  }
}

// Asks for the settings at each call instead of keeping a copy in the tab. A failure does not stop
// a harvest: it is logged and returned as nullopt, for which launch_worker uses a default
// HarvestConfig.
std::optional<core::HarvestConfig> HarvestTab::build_harvest_config() {
  try {
    return core::load_settings(config_path_).config;
  } catch (const std::exception& e) {
    append_log(QStringLiteral("（提示）没能读取 config.yaml（%1），本次使用代码默认配置。")
                   .arg(QString::fromStdString(e.what())),
               LOG_WARNING);
    return std::nullopt;
  }
}

bool HarvestTab::logged_in() const { return login_gate_->logged_in(); }

LoginWorker* HarvestTab::login_worker() const { return login_gate_->worker(); }

void HarvestTab::auto_login_check() { login_gate_->check_at_start_up(); }

void HarvestTab::build_ui() {
  QVBoxLayout* root = make_root_layout(this);
  root->addWidget(make_section_title(QStringLiteral("第 1 步：把要采集的店铺链接粘到下面（一行一个）")));

  auto* login_row = new QHBoxLayout;
  login_row->setSpacing(SPACE_MD);
  login_status_label_ = new QLabel;
  login_status_label_->setObjectName(ObjectName::STATUS_TEXT);
  login_status_label_->setWordWrap(true);
  login_status_label_->setMinimumWidth(0);
  // Ignored lets the label take whatever width the buttons leave, so a long status text cannot
  // force the window wider. The new policy replaces the label's own, so height-for-width has to be
  // set here for wrapped text to get the height of its extra lines.
  QSizePolicy status_policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  status_policy.setHeightForWidth(true);
  login_status_label_->setSizePolicy(status_policy);
  go_login_btn_ = make_button(QStringLiteral("去登录 / 检查登录状态"));
  force_login_btn_ = make_button(QStringLiteral("我已登录，直接采集"));
  login_row->addWidget(login_status_label_, 1);
  login_row->addWidget(go_login_btn_, 0, Qt::AlignTop);
  login_row->addWidget(force_login_btn_, 0, Qt::AlignTop);
  root->addLayout(login_row);

  store_edit_ = new QPlainTextEdit;
  store_edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
  store_edit_->setMinimumHeight(130);
  store_edit_->setPlaceholderText(placeholder_text());
  root->addWidget(store_edit_, 2);

  auto* button_row = new QHBoxLayout;
  button_row->setSpacing(SPACE_MD);
  start_btn_ = make_button(QStringLiteral("开始采集"), ButtonKind::Primary);
  stop_btn_ = make_button(QStringLiteral("停止采集"), ButtonKind::Danger);
  clear_btn_ = make_button(QStringLiteral("清空链接"));
  button_row->addWidget(start_btn_);
  button_row->addWidget(stop_btn_);
  button_row->addStretch(1);
  button_row->addWidget(clear_btn_);
  root->addLayout(button_row);

  auto* progress_block = new QVBoxLayout;
  progress_block->setSpacing(SPACE_SM);
  auto* line_1 = new QHBoxLayout;
  line_1->setSpacing(SPACE_LG);
  store_label_ = new ElidedLabel(QStringLiteral("店铺进度：尚未开始"));
  store_label_->setObjectName(ObjectName::SECTION_TITLE);
  total_label_ = make_info_label(QStringLiteral("累计入库 0 条"));
  total_label_->setObjectName(ObjectName::ACCENT_STRONG);
  line_1->addWidget(store_label_, 1);
  line_1->addWidget(total_label_);
  progress_block->addLayout(line_1);
  progress_ = make_progress_bar();
  // Only the look before the first run; enter_running sets the range to the number of stores. The
  // text is the share of that range, so 2 of 8 stores reads 25%.
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(true);
  progress_->setFormat(QStringLiteral("%p%"));
  progress_block->addWidget(progress_);
  auto* line_2 = new QHBoxLayout;
  line_2->setSpacing(SPACE_LG);
  page_label_ = make_info_label(QStringLiteral("当前页码：—"));
  page_label_->setObjectName(ObjectName::VALUE_STRONG);
  parsed_label_ = make_info_label(QStringLiteral("本店解析 0 条 / 入库 0 条"));
  parsed_label_->setObjectName(ObjectName::VALUE_STRONG);
  current_url_label_ = new ElidedLabel;
  current_url_label_->setObjectName(ObjectName::CAPTION);
  line_2->addWidget(page_label_);
  line_2->addWidget(parsed_label_);
  line_2->addWidget(current_url_label_, 1);
  progress_block->addLayout(line_2);
  root->addLayout(progress_block);

  auto* log_header = new QHBoxLayout;
  log_header->addWidget(make_section_title(QStringLiteral("运行日志")));
  log_header->addStretch(1);
  clear_log_btn_ = make_button(QStringLiteral("清空日志"));
  log_header->addWidget(clear_log_btn_);
  root->addLayout(log_header);
  log_edit_ = new QPlainTextEdit;
  log_edit_->setReadOnly(true);
  log_edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
  log_edit_->setMaximumBlockCount(MAX_LOG_LINES);
  log_edit_->setMinimumHeight(170);
  root->addWidget(log_edit_, 3);
  // The log follows its newest line while the view is at the bottom. Where
  // the bottom is changes without any line arriving: the horizontal scroll
  // bar comes up (later, from the event loop) when a line is wider than the
  // view and shortens it. A person who scrolls up to read keeps their place.
  QScrollBar* log_bar = log_edit_->verticalScrollBar();
  // A range that grows leaves the value alone, so the flag survives it: at value 90 of 90, a new
  // maximum of 95 finds log_following_ still true and the second handler moves the view to 95.
  // Scrolling up clears the flag, and scrolling back to the end sets it again.
  connect(log_bar, &QScrollBar::valueChanged, this,
          [this, log_bar](int value) { log_following_ = value >= log_bar->maximum(); });
  connect(log_bar, &QScrollBar::rangeChanged, this, [this, log_bar](int, int maximum) {
    if (log_following_) log_bar->setValue(maximum);
  });

  connect(start_btn_, &QPushButton::clicked, this, &HarvestTab::start_harvest);
  connect(stop_btn_, &QPushButton::clicked, this, &HarvestTab::stop_harvest);
  connect(clear_btn_, &QPushButton::clicked, this, &HarvestTab::on_clear_clicked);
  connect(clear_log_btn_, &QPushButton::clicked, this, &HarvestTab::on_clear_log_clicked);
}

// ---- Starting and stopping ---------------------------------------------------------------

ParsedLinks HarvestTab::parse_store_urls() const {
  return read_links(core::read_store_links(store_edit_->toPlainText().toStdString()));
}

void HarvestTab::start_harvest() { start_with(parse_store_urls(), false); }

// Does not look at the login state, unlike the start button. It refuses while a run lasts, because
// the box and worker_ belong to that run; both refusals tell the person why and leave the box as
// it was.
bool HarvestTab::start_with_urls(const QStringList& urls, bool reuse_run) {
  if (running_) {
    dialogs().information(this, QStringLiteral("正在采集中"),
                          QStringLiteral("现在正在采集，请先点「停止采集」或等这一轮跑完，再回来重采失败店铺。"));
    return false;
  }
  const std::vector<std::string> links = core::listed_store_links(std_list(urls));
  if (links.empty()) {
    dialogs().information(this, QStringLiteral("没有可重采的链接"),
                          QStringLiteral("没有拿到有效的店铺链接，无法开始重采。"));
    return false;
  }
  // The box shows what is started; the links go to the run as they are.
  store_edit_->setPlainText(qt_list(links).join(QLatin1Char('\n')));
  // Shows the list from its first line.
  store_edit_->moveCursor(QTextCursor::Start);
  store_edit_->verticalScrollBar()->setValue(0);
  // The reuse flag travels with this one start, whatever becomes of it.
  start_with(read_links(core::read_store_links(links)), reuse_run);
  // start_with returns nothing, so running_ tells the outcome: true when the worker was started
  // and also while the start waits for the login worker, false when no link was left or the worker
  // could not be created.
  return running_;
}

void HarvestTab::start_with(const ParsedLinks& parsed, bool reuse_run) {
  // Guards worker_ and waiting_start_: a second start would overwrite the one that is under way.
  if (running_) return;
  if (!parsed.skipped.isEmpty()) {
    // Skipped lines are reported but do not prevent the start. The count covers them all, the
    // quote only the first three: 8 skipped lines are announced as 8 and 3 are shown. The count is
    // filled in first, so a "%1" inside a pasted line is not taken for a place marker.
    append_log(QStringLiteral("（已跳过 %1 行不像链接的内容：%2…）")
                   .arg(parsed.skipped.size())
                   .arg(parsed.skipped.mid(0, 3).join(QStringLiteral("、"))),
               LOG_WARNING);
  }
  if (parsed.links.isEmpty()) {
    dialogs().information(this, QStringLiteral("还没有店铺链接"),
                          QStringLiteral("请先在上面的文本框里粘贴至少一个店铺链接（一行一个）。\n\n形如：") +
                              example_store_link("1100123456"));
    return;
  }
  const PendingStart start{parsed.links, reuse_run};
  if (login_gate_->free_browser()) {
    // Both would drive the same browser page: the harvest begins once the
    // login worker has finished. Its cancel does not change the login state.
    waiting_start_ = start;
    // Entered already while waiting, so that start is locked and stop is enabled; stop_harvest can
    // then drop the parked start. launch_worker sees running_ set and does not enter the state a
    // second time.
    enter_running(static_cast<int>(start.links.size()));
    append_log(QStringLiteral("正在结束登录等待，随后开始采集…"), LOG_INFO);
    return;
  }
  launch_worker(start);
}

// Creates the worker, connects it and only then starts it, so that no early signal is missed. It
// is reached with running_ false from start_with and with running_ true from on_browser_free,
// which is why running_ is checked twice below.
bool HarvestTab::launch_worker(const PendingStart& start) {
  std::optional<core::HarvestConfig> settings = build_harvest_config();
  const core::HarvestConfig config = settings ? *settings : core::HarvestConfig();
  try {
    worker_ = new HarvestWorker(config, start.links, nullptr, start.reuse_run);
  } catch (const std::exception& e) {
    const QString reason = QString::fromStdString(e.what());
    dialogs().warning(this, QStringLiteral("启动失败"), QStringLiteral("后台采集线程没能创建起来。\n\n") + reason);
    append_log(QStringLiteral("启动失败：%1").arg(reason), LOG_ERROR);
    // Only a start that waited for the login worker is in the running state here. It has to leave
    // it, since without a worker no `finished` would ever unlock the buttons.
    if (running_) set_running(false);
    return false;
  }
  connect(worker_, &HarvestWorker::log_emitted, this, &HarvestTab::on_log);
  connect(worker_, &HarvestWorker::store_started, this, &HarvestTab::on_store_started);
  connect(worker_, &HarvestWorker::store_finished, this, &HarvestTab::on_store_finished);
  connect(worker_, &HarvestWorker::page_progress, this, &HarvestTab::on_page_progress);
  connect(worker_, &HarvestWorker::totals_changed, this, &HarvestTab::on_totals_changed);
  connect(worker_, &HarvestWorker::block_required, this, &HarvestTab::on_block_required);
  connect(worker_, &HarvestWorker::block_cleared, this, &HarvestTab::on_block_cleared);
  connect(worker_, &HarvestWorker::login_required, this, &HarvestTab::on_login_required);
  connect(worker_, &HarvestWorker::finished_all, this, &HarvestTab::on_finished_all);
  connect(worker_, &HarvestWorker::error_occurred, this, &HarvestTab::on_error);
  connect(worker_, &HarvestWorker::stopped_done, this, &HarvestTab::on_stopped_done);
  connect(worker_, &HarvestWorker::failed_stores, this, &HarvestTab::on_failed_stores);
  // Of these connections only this one releases the worker and ends the running state.
  // finished_all, error_occurred and stopped_done report an outcome and leave both alone, so a new
  // start is not possible before the thread has ended.
  connect(worker_, &HarvestWorker::finished, this, &HarvestTab::on_worker_finished);
  // A start that waited did this in start_with; a second time would log the beginning twice. It
  // comes before start(), so the reset cannot wipe out progress the worker has already reported.
  if (!running_) enter_running(static_cast<int>(start.links.size()));
  worker_->start();
  return true;
}

// Resets the counters and labels, so that nothing of the last run is left on display. The bar
// counts stores, not pages or products.
void HarvestTab::enter_running(int total) {
  store_total_ = total;
  total_kept_ = 0;
  set_running(true);
  store_label_->setText(QStringLiteral("店铺进度：0 / %1 家").arg(total));
  // Qt shows a range of 0 to 0 as a busy bar without a value, hence a maximum of at least 1.
  progress_->setRange(0, std::max(1, total));
  progress_->setValue(0);
  total_label_->setText(QStringLiteral("累计入库 0 条"));
  page_label_->setText(QStringLiteral("当前页码：—"));
  parsed_label_->setText(QStringLiteral("本店解析 0 条 / 入库 0 条"));
  current_url_label_->setText(QString());
  current_store_url_.clear();
  append_log(QStringLiteral("开始采集：共 %1 家店铺。").arg(total), LOG_INFO);
  emit status_requested(QStringLiteral("正在采集 %1 家店铺…").arg(total));
}

// Ends the running state at once only for a start that is still parked. With a worker it merely
// asks for the stop: running_ stays true until on_worker_finished, so no new harvest can overlap
// one that is still winding down.
void HarvestTab::stop_harvest() {
  if (!running_) return;
  if (!worker_) {
    // Still waiting for the login worker: the harvest never began.
    waiting_start_.reset();
    set_running(false);
    return;
  }
  worker_->request_stop();
  append_log(QStringLiteral("已发出停止指令，正在收尾…"), LOG_WARNING);
}

void HarvestTab::on_browser_free() {
  // Nothing waits when no harvest was asked for, or when stop_harvest has dropped the start in the
  // meantime.
  if (!waiting_start_) return;
  const PendingStart start = *waiting_start_;
  // Copied out and cleared before the launch, so that one parked start is launched at most once.
  waiting_start_.reset();
  launch_worker(start);
}

// All changes of running_ go through here, which keeps the gate, the buttons and the box in step
// with it. The flag is set first because refresh_start_enabled reads it.
void HarvestTab::set_running(bool running) {
  running_ = running;
  login_gate_->set_harvest_running(running);
  refresh_start_enabled();
  stop_btn_->setEnabled(running);
  // Read-only rather than disabled, so the links can still be selected and copied during a run.
  // That alone would not stop clear() from emptying the box, so the clear button is disabled as
  // well.
  store_edit_->setReadOnly(running);
  clear_btn_->setEnabled(!running);
}

// Runs after a change on either side, from set_running and from the gate's state_changed, and
// works out the button from both states. The tooltip explains only the case in which the missing
// login is what keeps the button disabled.
void HarvestTab::refresh_start_enabled() {
  const bool logged_in = login_gate_->logged_in();
  start_btn_->setEnabled(!running_ && logged_in);
  start_btn_->setText(running_ ? QStringLiteral("采集中…") : QStringLiteral("开始采集"));
  start_btn_->setToolTip(running_ || logged_in ? QString() : login_gate_->start_hint());
}

void HarvestTab::cleanup() {
  login_gate_->close();
  // This also drops a start that is still parked, so a browser_free arriving later launches
  // nothing while the window closes.
  if (running_) stop_harvest();
}

// ---- The worker's signals --------------------------------------------------------------------

void HarvestTab::on_log(const QString& text, int level) { append_log(text, level); }

void HarvestTab::on_store_started(int index, int total, const QString& url) {
  // A total of zero or less keeps the range and the total known so far.
  if (total > 0) {
    store_total_ = total;
    progress_->setRange(0, std::max(1, total));
  }
  // `index` counts from 1 and the bar shows the stores already done: at the start of store 3 of 10
  // the bar stands at 2 while the label reads 3 / 10. The clamp keeps an index beyond the range at
  // its end.
  if (index > 0) progress_->setValue(std::clamp(index - 1, 0, progress_->maximum()));
  store_label_->setText(QStringLiteral("店铺进度：%1 / %2 家").arg(not_below_zero(index)).arg(total));
  current_url_label_->setText(url);
  // Kept apart from the label, whose text on_page_progress may replace with another address; the
  // block dialog needs the store's own.
  current_store_url_ = url;
  page_label_->setText(QStringLiteral("当前页码：第 1 页"));
  parsed_label_->setText(QStringLiteral("本店解析 0 条 / 入库 0 条"));
}

void HarvestTab::on_store_finished(int index, int total, const QString&, const QString& summary) {
  if (total > 0) {
    store_total_ = total;
    progress_->setRange(0, std::max(1, total));
  }
  // The store now counts as done, so the index is used without subtracting 1: finishing store 3 of
  // 10 moves the bar from 2 to 3. The result stays within 1 and the known total, or is 1 when no
  // total is known, so index 0 gives 1 and index 12 of 10 gives 10.
  const int finished = std::clamp(index, 1, store_total_ > 0 ? store_total_ : 1);
  progress_->setValue(std::min(finished, progress_->maximum()));
  store_label_->setText(QStringLiteral("店铺进度：%1 / %2 家").arg(finished).arg(total));
  if (!summary.isEmpty()) emit status_requested(summary);
}

void HarvestTab::on_page_progress(const QString& url, int page, int parsed, int kept) {
  page_label_->setText(QStringLiteral("当前页码：第 %1 页").arg(page));
  parsed_label_->setText(QStringLiteral("本店解析 %1 条 / 入库 %2 条").arg(parsed).arg(kept));
  // An empty address leaves the one shown before.
  if (!url.isEmpty()) current_url_label_->setText(url);
}

void HarvestTab::on_totals_changed(int total) {
  // Remembered because on_finished_all falls back on it when the final export gives no row count.
  total_kept_ = total;
  total_label_->setText(QStringLiteral("累计入库 %1 条").arg(total));
}

void HarvestTab::on_block_required(const QString& reason, const QString&) {
  // The dialog is created and connected once and then reused. Connecting it at every block would
  // deliver a single answer several times.
  if (!block_dialog_) {
    block_dialog_ = new BlockDialog(this);
    connect(block_dialog_, &BlockDialog::user_confirmed, this, &HarvestTab::on_user_confirmed);
    connect(block_dialog_, &BlockDialog::user_skipped, this, &HarvestTab::on_user_skipped);
  }
  // The dialog names the store being harvested; the challenge page's own
  // address is part of the reason already.
  block_dialog_->show_block(reason, current_store_url_);
  emit status_requested(QStringLiteral("等待人工完成滑动验证…"));
}

void HarvestTab::on_block_cleared() {
  if (block_dialog_ && block_dialog_->isVisible()) block_dialog_->hide();
  emit status_requested(QStringLiteral("验证已通过，继续采集。"));
}

void HarvestTab::on_user_confirmed() {
  // An answer can only be passed on while a worker exists; otherwise it is just logged.
  if (!worker_) {
    append_log(QStringLiteral("你已确认完成验证，等待后台检测到放行后自动继续…"), LOG_INFO);
    return;
  }
  // Tells the worker only. The status text changes when the worker reports the block as cleared.
  worker_->resolve_block();
  append_log(QStringLiteral("已通知后台：验证完成，继续采集。"), LOG_INFO);
}

void HarvestTab::on_user_skipped() {
  if (!worker_) return;
  // A request to the worker; the run and its progress stay as they are until the worker's signals
  // say otherwise.
  worker_->skip_blocked_store();
  append_log(QStringLiteral("已请求跳过当前店铺。"), LOG_WARNING);
}

void HarvestTab::on_login_required(const QString& login_url) {
  const QString url = login_url.trimmed();
  append_log(url.isEmpty() ? QStringLiteral("需要在 Chrome 里登录速卖通")
                           : QStringLiteral("需要在 Chrome 里登录速卖通（登录页：%1）").arg(url),
             LOG_WARNING);
  // Qt's message box runs an event loop of its own, so further signals of the worker, `finished`
  // among them, can be handled before this call returns. Code after it must not assume that
  // worker_ is still set.
  dialogs().warning(this, QStringLiteral("请先登录速卖通"),
                    QStringLiteral("检测到当前浏览器还没有登录速卖通账号，采集没法继续。\n\n"
                                   "后台已经在 Chrome 里打开了登录页，请切过去用账号密码登录；\n"
                                   "登录成功后重新点「开始采集」即可。\n\n登录页地址：") +
                        (url.isEmpty() ? QStringLiteral("（由后台自动打开）") : url));
  emit status_requested(QStringLiteral("需要登录速卖通账号"));
}

// Reports the result but does not end the run; on_worker_finished does. With rows -1 and a running
// total of 42, the label, the log and the status bar all say 42.
void HarvestTab::on_finished_all(int stores, int rows, const QString& csv_path) {
  // -1 rows: the final export failed; the running total is what is known.
  if (rows < 0) rows = total_kept_;
  total_label_->setText(QStringLiteral("累计入库 %1 条").arg(rows != 0 ? rows : total_kept_));
  // Filled to the end, whatever value the last store's signals left.
  progress_->setValue(progress_->maximum());
  store_label_->setText(
      QStringLiteral("店铺进度：%1 / %2 家（已完成）").arg(stores).arg(store_total_ != 0 ? store_total_ : stores));
  QString line = QStringLiteral("全部完成：共 %1 家店铺，入库 %2 条。").arg(stores).arg(rows);
  if (!csv_path.isEmpty()) line += QStringLiteral("结果文件：%1").arg(csv_path);
  append_log(line, LOG_INFO);
  emit status_requested(QStringLiteral("采集完成，共 %1 家店、%2 条商品。").arg(stores).arg(rows));
  // Sent last, once the tab shows the result, and only when there is a file to name.
  if (!csv_path.isEmpty()) emit result_ready(csv_path);
}

void HarvestTab::on_error(const QString& message) {
  // The fallback keeps the log, the box and the status bar from showing an error without a text.
  const QString text = message.isEmpty() ? QStringLiteral("未知错误") : message;
  append_log(QStringLiteral("出错了：%1").arg(text), LOG_ERROR);
  dialogs().critical(this, QStringLiteral("采集出错"),
                     text + QStringLiteral("\n\n可以先去看看 data\\ 目录下有没有已产生的部分结果。"
                                           "修好后重新点「开始采集」，已经采过的店铺会自动跳过（断点续采）。"));
  emit status_requested(QStringLiteral("采集出错：") + text);
}

void HarvestTab::on_stopped_done(const QString& message) {
  const QString text = message.isEmpty() ? QStringLiteral("已停止") : message;
  append_log(text, LOG_WARNING);
  emit status_requested(text);
}

void HarvestTab::on_failed_stores(const QStringList&, int count) {
  const QString text = failed_stores_text(count);
  append_log(text + QStringLiteral("。"), LOG_WARNING);
  emit status_requested(text);
}

// The end of every launched run, whatever its outcome. The dialog is hidden first, since its
// answer would no longer find a worker. worker_ is cleared before set_running unlocks the start,
// so a new harvest never meets the old pointer.
void HarvestTab::on_worker_finished() {
  if (block_dialog_ && block_dialog_->isVisible()) block_dialog_->hide();
  if (worker_) {
    // Not a plain delete, because this slot runs on a signal of the worker itself; the event loop
    // deletes it afterwards.
    worker_->deleteLater();
    worker_ = nullptr;
  }
  set_running(false);
  emit status_requested(QStringLiteral("已结束（可以继续开始新一轮采集）"));
}

// ---- Log area and clearing ----------------------------------------------------------------------

void HarvestTab::append_log(const QString& text, int level) {
  if (!log_edit_) return;
  // Levels are thresholds: one between LOG_WARNING and LOG_ERROR gets the warning colour, anything
  // below LOG_WARNING the normal one. The text is escaped below, so an address or message
  // containing < or & appears as written, and both markers are filled in one call, so a "%1" in
  // the text stays as it is.
  const char* colour = level >= LOG_ERROR ? LOG_COLOR_ERROR : level >= LOG_WARNING ? LOG_COLOR_WARNING : LOG_COLOR_INFO;
  // white-space:pre keeps the blanks that indent a store's lines.
  log_edit_->appendHtml(QStringLiteral("<span style=\"color:%1; white-space:pre\">%2</span>")
                            .arg(QLatin1String(colour), text.toHtmlEscaped()));
  if (log_following_) keep_log_at_newest_line();
}

void HarvestTab::keep_log_at_newest_line() {
  // The text cursor goes along (unless the person is selecting text): the
  // view returns to the cursor when the tab is shown again.
  QTextCursor cursor = log_edit_->textCursor();
  // Setting a moved cursor would drop the person's selection, so a selection keeps its cursor and
  // only the view scrolls.
  if (!cursor.hasSelection()) {
    cursor.movePosition(QTextCursor::End);
    log_edit_->setTextCursor(cursor);
  }
  // Scrolled after the cursor is set, because setting it may move the view as well.
  QScrollBar* bar = log_edit_->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void HarvestTab::on_clear_clicked() {
  // A box holding only blanks and line breaks counts as empty and brings up no question.
  if (store_edit_->toPlainText().trimmed().isEmpty()) return;
  const Answer answer = dialogs().question(
      this, QStringLiteral("清空链接"),
      QStringLiteral("确定清空上面所有店铺链接吗？\n\n（已经采集到的结果不会被删除，只会清掉这个输入框。）"));
  if (answer == Answer::Yes) store_edit_->clear();
}

void HarvestTab::on_clear_log_clicked() { log_edit_->clear(); }

}  // namespace sg::gui

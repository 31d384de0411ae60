#pragma once
// The pager of the fleet grid: the page navigator with the record count, and
// the page-size button with its menu. Neither keeps paging state: both show
// what they are given at each repaint and report the operator's choice.

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quelt {

class CustomDataPagerNav : public Gtk::Box {
 public:
  // The toolkit's own labels, shown as they stand in every language.
  static constexpr const char* kFirstPage = "First page";
  static constexpr const char* kPreviousPage = "Previous page";
  static constexpr const char* kNextPage = "Next page";
  static constexpr const char* kLastPage = "Last page";

  CustomDataPagerNav();
  // `pageCount` is rounded up and kept within 1 .. 2147483647.
  void update(int currentIndex, double pageCount, std::int64_t totalCount, std::function<void(int)> onPageChanged);

  static int shownPageCount(double pageCount);

  Gtk::Button& firstButton() { return _first; }
  Gtk::Button& previousButton() { return _previous; }
  Gtk::Button& nextButton() { return _next; }
  Gtk::Button& lastButton() { return _last; }
  Gtk::Label& pill() { return _pill; }
  Gtk::Label& total() { return _total; }

 private:
  void go(int index);
  Gtk::Button _first, _previous, _next, _last;
  Gtk::Label _pill, _total;
  int _current = 0, _count = 1;
  std::function<void(int)> _onPageChanged;
};

class CustomDataPagerRowsPerPage : public Gtk::Button {
 public:
  static const std::vector<int>& availableRowsPerPage();

  explicit CustomDataPagerRowsPerPage(std::function<void(int)> onRowsPerPageChanged);
  ~CustomDataPagerRowsPerPage() override;
  // The size the row hands in at each repaint (see the rules in the .cpp).
  void update(int rowsPerPage);
  int shown() const { return _rowsPerPage; }
  // The open menu, nullptr when none.
  Gtk::Menu* menu() const { return _menu.get(); }
  // The menu's choice (also for tests and the keyboard).
  void choose(int size);

 protected:
  void on_clicked() override;

 private:
  void show();
  std::function<void(int)> _onChanged;
  int _rowsPerPage = 500;
  int _lastGiven = 0;
  bool _first = true;
  std::unique_ptr<Gtk::Menu> _menu;
  Gtk::Label _label;
};

}  // namespace quelt

#pragma once
// The placeholder report page: a top bar titled "pc_report" and, centred,
// the busy animation. Reachable only by its route name.

#include <gtkmm.h>

#include "core/mvvm/binding/controller_scope.h"
#include "core/mvvm/pc_report/controller/pc_report_controller.h"
#include "core/widget/image_widget.h"

namespace quelt {

class PcReportPage : public Gtk::Box {
 public:
  PcReportPage();
  ~PcReportPage() override;
  PcReportController& controller() const { return *_controller; }
  const ImageWidget& image() const { return _image; }

 private:
  ControllerScope<PcReportController> _controller;
  Gtk::Label _title{"pc_report"};
  ImageWidget _image{"assets/images/send_command.gif", ImageWidgetType::asset, 240, 240};
  sigc::connection _region;
};

}  // namespace quelt

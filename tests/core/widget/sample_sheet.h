#pragma once
// A page like the fleet's sheets (title row with close button, fields,
// choices, a check box, a button), for tests and the sheet benchmark.

#include <gtkmm.h>

#include "core/utils/form/form_model.h"

namespace quelt::test {

struct SampleSheet {
  TextHolder range, mask, gateway, password;
  FormModel form;
  FormField* rangeField = nullptr;
  SampleSheet() { rangeField = &form.add(range, {requiredValidator("This field is required")}); }
  Gtk::Widget* build();
};

}  // namespace quelt::test

/*
 * Checks the masking of passwords in setpool commands, one by one and as a bracketed list, and the
 * test that turns down pool fields the command format can't carry. Commands are comma-separated
 * with no quoting, so both halves rest on field positions.
 */
#include "core/utils/command/command_text.h"

#include <gtest/gtest.h>

using namespace quelt;

TEST(CommandText, BothPasswordsOfAPoolSettingAreMasked) {
  struct Case {
    const char* command;
    const char* shown;
  };
  // Counting comma fields after ascset|0, the pool password is the third and the worker password
  // starts at the seventh and runs to the end, so "work,Pw" becomes one "***". An empty password
  // is masked too. Commands that stop before a password keep their text.
  const Case cases[] = {
      {"ascset|0,setpool,root,devPw,0,stratum+tcp://127.0.0.1:3333,site.[%work_ip%],workPw",
       "ascset|0,setpool,root,***,0,stratum+tcp://127.0.0.1:3333,site.[%work_ip%],***"},
      // The Z83 form, which the worker makes of the first.
      {"setpool|root,devPw,2,stratum+tcp://127.0.0.1:3333,site.1x2,workPw",
       "setpool|root,***,2,stratum+tcp://127.0.0.1:3333,site.1x2,***"},
      // A worker password with a comma in it is still masked whole.
      {"ascset|0,setpool,root,devPw,1,u,w,work,Pw", "ascset|0,setpool,root,***,1,u,w,***"},
      {"ascset|0,setpool,root,devPw", "ascset|0,setpool,root,***"},
      {"ascset|0,setpool,root,,0,u,w,", "ascset|0,setpool,root,***,0,u,w,***"},
      {"  ascset|0,setpool,root,devPw,0,u,w,p", "  ascset|0,setpool,root,***,0,u,w,***"},
      {"ascset|0,led,0-1", "ascset|0,led,0-1"},
      {"ascset|0,setpool", "ascset|0,setpool"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(maskCommandSecrets(c.command), c.shown) << c.command;

  EXPECT_EQ(maskCommandList({"ascset|0,setpool,root,devPw,0,u,w,p", "ascset|0,reboot,1"}),
            "[ascset|0,setpool,root,***,0,u,w,***, ascset|0,reboot,1]");
  EXPECT_EQ(maskCommandList({}), "[]");
}

TEST(CommandText, PoolFieldsThatWouldShiftOrCutTheCommandAreRefused) {
  for (const char* ok : {"", "stratum+tcp://127.0.0.1:3333", "site.worker_1", "p@ss w0rd!", "矿工"})
    EXPECT_TRUE(isSafeSetpoolField(ok)) << ok;
  // The explicit length 3 keeps the NUL; built from a plain literal, the string would end at "a"
  // and pass.
  for (std::string bad : {std::string("a,b"), std::string("a|b"), std::string("a\rb"), std::string("a\nb"),
                          std::string("a\0b", 3)})
    EXPECT_FALSE(isSafeSetpoolField(bad)) << bad;
}

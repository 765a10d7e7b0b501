#include "Plugins/ParamDepot/Common/data/DefaultConfigData.h"

namespace ServiceConfigNS {

// The "json" member of each item repeats the item and is read by nothing.
const char* const SERVICE_CONFIG_DEFAULT_DAT_CFG__DATA = R"JSON({
  "createUser": "string",
  "createTime": "2022-06-01 10:06:54",
  "pollingStatus": 1,
  "pollingStatusName": "已上线",
  "generalSets": [
    {
      "status": 3,
      "statusName": "当Tessary套件关闭时",
      "cycle": 8,
      "unit": 3,
      "unitName": "时",
      "json": "{\"cycle\":8,\"status\":3,\"statusName\":\"当Tessary套件关闭时\",\"unit\":3,\"unitName\":\"时\"}"
    },
    {
      "status": 2,
      "statusName": "当Tessary套件开启，出现一下状态时:\r\n1.最小化\r\n2.关闭且退出到托盘\r\n3.子模块tab页切换到后台",
      "cycle": 30,
      "unit": 2,
      "unitName": "分",
      "json": "{\"cycle\":30,\"status\":2,\"statusName\":\"当Tessary套件开启，出现一下状态时:\\r\\n1.最小化\\r\\n2.关闭且退出到托盘\\r\\n3.子模块tab页切换到后台\",\"unit\":2,\"unitName\":\"分\"}"
    },
    {
      "status": 1,
      "statusName": "当Tessary套件在前台时",
      "cycle": 5,
      "unit": 1,
      "unitName": "秒",
      "json": "{\"cycle\":5,\"status\":1,\"statusName\":\"当Tessary套件在前台时\",\"unit\":1,\"unitName\":\"秒\"}"
    }
  ],
  "chileModelSets": [
    {
      "model": 2,
      "modelName": "日历",
      "generalSets": [
        {
          "status": 3,
          "statusName": "当Tessary套件关闭时",
          "cycle": 5,
          "unit": 2,
          "unitName": "分",
          "json": "{\"cycle\":50,\"status\":3,\"statusName\":\"当Tessary套件关闭时\",\"unit\":2,\"unitName\":\"分\"}"
        },
        {
          "status": 2,
          "statusName": "当Tessary套件开启，出现一下状态时:\r\n1.最小化\r\n2.关闭且退出到托盘\r\n3.子模块tab页切换到后台",
          "cycle": 5,
          "unit": 2,
          "unitName": "分",
          "json": "{\"cycle\":5,\"status\":2,\"statusName\":\"当Tessary套件开启，出现一下状态时:\\r\\n1.最小化\\r\\n2.关闭且退出到托盘\\r\\n3.子模块tab页切换到后台\",\"unit\":2,\"unitName\":\"分\"}"
        },
        {
          "status": 1,
          "statusName": "当Tessary套件在前台时",
          "cycle": 5,
          "unit": 1,
          "unitName": "秒",
          "json": "{\"cycle\":5,\"status\":1,\"statusName\":\"当Tessary套件在前台时\",\"unit\":1,\"unitName\":\"秒\"}"
        }
      ]
    }
  ]
})JSON";

}  // namespace ServiceConfigNS

#include "app/module/ApplicationRole.h"

#include <cstdio>

int ApplicationRole::run(int, char **)
{
    std::puts("Kavelin 应用界面尚未包含在此版本中。");
    return 1;
}

int ApplicationRole::activityStatus(int, char **)
{
    std::puts("正在运行的 Kavelin 未响应活动诊断。");
    return 1;
}

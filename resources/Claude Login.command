#!/bin/sh
# Signs Claude Code in with a Claude subscription account, for Kavelin's quota reading.
if ! command -v claude >/dev/null 2>&1; then
    echo "未找到 claude 命令：请先安装 Claude Code。"
    printf '按回车键关闭…'
    read -r _
    exit 1
fi
claude auth login --claudeai
status=$?
printf '按回车键关闭…'
read -r _
exit "$status"

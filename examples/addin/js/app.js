// The sample add-in's script: shows that it ran and where the page came from.
document.getElementById("status").textContent =
  "脚本已运行：本页由 quorbell-plugdock 从本地缓存提供。";

// commands — the `task-brief` command: the workflow recipe and first steps for a natural-language
// goal, as text or JSON (one file of the commands module; see handlers.hpp). A workspace that was
// never rebuilt routes on the goal alone, and a vague goal is still a brief (status 0).
#include "vellix_core/search/task_brief.hpp"

#include "vellix_core/commands/handlers.hpp"

namespace vellix::commands {

ExitStatus run_task_brief(Io& io, const Root& root, const cli::cmd::TaskBrief& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  const graph::EntityGraph graph = load_graph_or_empty(root, command.graph);

  task_brief::TaskBriefRequest request;
  request.goal = command.goal;
  request.file = command.file;
  request.entity = command.entity;
  request.kind = command.kind;
  request.max_items = command.max_items;
  const task_brief::TaskBrief brief = task_brief::build_task_brief(graph, request);
  if (*format == OutputFormat::Json)
    io.out << task_brief::write_task_brief_json(brief) << '\n';
  else
    io.out << task_brief::render_task_brief_text(brief);
  return kExitSuccess;
}

}  // namespace vellix::commands

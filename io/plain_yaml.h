// Plain YAML files (a rig file, a ROS camera_info file), read with yaml-cpp.
// OpenCV's own YAML ("%YAML:1.0" first) and JSON read the same way: the
// directive is dropped, and JSON is YAML's flow style.
#pragma once

#include <yaml-cpp/yaml.h>

#include <string>

// Parses `path` into `root`. False, with the reason in `error`, when the file
// is not a readable regular file, nests too deep for a recursive parser, is
// not YAML, or is YAML that no reader may take: more than 100,000 nodes or
// an alias inside the value it names (both found while parsing, before a
// tree is built; an alias counts as the nodes and the nesting it names),
// more than one document, or a key given twice in a map (readers would
// disagree on which value wins). `isYaml`, when given, says whether the text
// parsed as YAML (as far as it was read).
bool loadPlainYaml(const std::string& path, YAML::Node& root,
                   std::string& error, bool* isYaml = nullptr);

// `node` as a finite double; false for anything else (a string, a list).
bool finiteNumber(const YAML::Node& node, double& value);
